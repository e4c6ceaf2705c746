// Channels: a handler with a numeric id that the other side streams messages
// to. Messages carry their index; one that arrives early waits until those
// before it are delivered. A throwing handler does not stop later messages:
// its exception is raised again outside the delivery.

export const CHANNEL_PREFIX = '__CHANNEL__:';

/** A channel as it travels in an argument object. */
export type ChannelRef<T> = string & { readonly __message?: T };

const open = new Map<number, Channel<unknown>>();
let nextId = 1;

export class Channel<T> {
  readonly id: number;
  readonly ref: ChannelRef<T>;
  #handler: (message: T) => void;
  #next = 0;
  #held = new Map<number, T>();
  #end: number | null = null;
  #sent = 0;

  constructor(handler: (message: T) => void) {
    this.id = nextId++;
    this.ref = `${CHANNEL_PREFIX}${this.id}` as ChannelRef<T>;
    this.#handler = handler;
    open.set(this.id, this as Channel<unknown>);
  }

  /** Takes message number `index`; delivers every message that is now in order. */
  push(index: number, message: T): void {
    if (index < this.#next || this.#held.has(index)) return;
    this.#held.set(index, message);
    while (this.#held.has(this.#next)) {
      const next = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#next += 1;
      try {
        this.#handler(next);
      } catch (error) {
        setTimeout(() => {
          throw error;
        }, 0);
      }
    }
    this.#dropWhenDone();
  }

  /** Sends the next message in order (for senders inside the page). */
  send(message: T): void {
    this.push(this.#sent++, message);
  }

  /** The other side ended the channel after `count` messages. */
  close(count: number = this.#next): void {
    this.#end = count;
    this.#dropWhenDone();
  }

  get closed(): boolean {
    return !open.has(this.id);
  }

  #dropWhenDone(): void {
    if (this.#end !== null && this.#next >= this.#end) open.delete(this.id);
  }
}

/** The open channel with this id, or undefined. */
export function channelById(id: number): Channel<unknown> | undefined {
  return open.get(id);
}

/** The open channel named by an argument's text, or undefined. */
export function channelByRef<T>(ref: ChannelRef<T> | unknown): Channel<T> | undefined {
  if (typeof ref !== 'string' || !ref.startsWith(CHANNEL_PREFIX)) return undefined;
  return open.get(Number(ref.slice(CHANNEL_PREFIX.length))) as Channel<T> | undefined;
}

/** The text of a rejected command: native failures are the text itself. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
