// A small external store over one signal: reading gives the current state
// object, an update merges a patch shallowly into a new object and tells the
// subscribers, and a view hook re-renders when its selected slice changes.

import { signal, useComputed } from '@preact/signals';

export interface Store<S extends object> {
  get(): S;
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: (next: S, previous: S) => void): () => void;
  use<T>(selector: (state: S) => T): T;
}

export function createStore<S extends object>(initial: S): Store<S> {
  const state = signal(initial);
  const listeners = new Set<(next: S, previous: S) => void>();
  return {
    get: () => state.peek(),
    set(patch) {
      const previous = state.peek();
      const changes = typeof patch === 'function' ? patch(previous) : patch;
      const keys = Object.keys(changes) as (keyof S)[];
      if (!keys.some((key) => !Object.is(previous[key], changes[key]))) return;
      const next = { ...previous, ...changes };
      state.value = next;
      for (const listener of [...listeners]) listener(next, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    use<T>(selector: (state: S) => T): T {
      return useComputed(() => selector(state.value)).value;
    },
  };
}
