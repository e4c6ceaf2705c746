// The feedback sheet, loaded on demand from Settings: write, review (the
// exact JSON that will be sent) and sent. The draft lives in the store and
// outlives the sheet; the step, the context and the last failure do not.
//
//   FeedbackSheet.tsx  the sheet and its three steps
//   feedback.ts        draft, body, validation, caption lines (pure)
//   open.ts            opening the sheet for a kind

import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Checkbox, countText } from '../../lib/app';
import { ipc } from '../../lib/ipc';
import type { FeedbackContext } from '../../lib/records';
import { ShownName, ShownText, ShownTexts } from '../../lib/ui/shown_name';
import { ui_store } from '../../store/ghost';
import type { FeedbackDraft } from '../../store/ui_store';
import { Segmented } from '../../screens/settings/controls';
import { CloseButton } from '../glyphs';
import { SheetShell } from '../sheet_shell';
import {
  DETAILS_MAX,
  DETAILS_TYPING_MAX,
  TITLE_MAX,
  TITLE_TYPING_MAX,
  bodyJson,
  capCodePoints,
  codePoints,
  feedbackBody,
  feedbackProblem,
  kindWords,
  lastScanLine,
  newDraft,
  sendFailureText,
  sentDetails,
  sentTitle,
  systemLine,
  type FeedbackKind,
} from './feedback';
import './feedback.css';

type Step = 'write' | 'review' | 'sent';
/** The context: still reading, failed, or read. */
type ContextState = 'reading' | 'failed' | FeedbackContext;

interface SentReply {
  id: string;
  replyTo: string | null;
  kind: FeedbackKind;
  to: string;
}

const close = () => ui_store.set({ feedbackOpen: null });

function useDraft(): [FeedbackDraft, (patch: Partial<FeedbackDraft>) => void] {
  const open = ui_store.use((state) => state.feedbackOpen);
  const stored = ui_store.use((state) => state.feedbackDraft);
  const draft = stored ?? newDraft(open ?? 'bug');
  const change = (patch: Partial<FeedbackDraft>) => ui_store.set((state) => ({ feedbackDraft: { ...(state.feedbackDraft ?? draft), ...patch } }));
  return [draft, change];
}

/** An input handler that keeps at most `max` code points in the field. */
const capped =
  (max: number, apply: (text: string) => void) =>
  (event: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) => {
    const text = capCodePoints(event.currentTarget.value, max);
    if (text !== event.currentTarget.value) event.currentTarget.value = text;
    apply(text);
  };

function Counter({ n, max }: { n: number; max: number }) {
  return <span class={n > max ? 'fb-counter is-over num' : 'fb-counter num'}>{`${countText(n)} / ${countText(max)}`}</span>;
}

function FactRow({ label, checked, disabled = false, onChange, caption }: { label: string; checked: boolean; disabled?: boolean; onChange: (next: boolean) => void; caption: ComponentChildren }) {
  return (
    <div class={disabled ? 'fb-fact is-disabled' : 'fb-fact'} data-testid="fb-fact">
      <Checkbox checked={checked} disabled={disabled} label={label} onChange={onChange} />
      <div class="fb-fact-text">
        <span class="fb-fact-label" onClick={() => !disabled && onChange(!checked)}>
          {label}
        </span>
        <div class="fb-fact-caption">{caption}</div>
      </div>
    </div>
  );
}

function WriteStep({ draft, change, context, onReview }: { draft: FeedbackDraft; change: (patch: Partial<FeedbackDraft>) => void; context: ContextState; onReview: () => void }) {
  const read = typeof context === 'object' ? context : null;
  const problem = feedbackProblem(draft, read !== null);
  const words = kindWords[draft.kind];
  const scan = read?.lastScan ?? null;
  return (
    <>
      <div class="shell-body fb-body">
        <p class="shell-text">Goes to the people who make Kestu. Nothing is sent until you press Send on the next step.</p>
        <div class="fb-field">
          <span class="fb-label">What is it</span>
          <Segmented<FeedbackKind>
            label="What is it"
            value={draft.kind}
            testid="fb-kind"
            choices={[
              { value: 'bug', label: kindWords.bug.choice },
              { value: 'idea', label: kindWords.idea.choice },
            ]}
            onChange={(kind) => change({ kind })}
          />
        </div>
        <label class="fb-field">
          <span class="fb-label-row">
            <span class="fb-label">Title</span>
            <Counter n={codePoints(sentTitle(draft.title))} max={TITLE_MAX} />
          </span>
          <input
            class="field fb-title"
            type="text"
            value={draft.title}
            placeholder={words.placeholder}
            data-testid="fb-title"
            onInput={capped(TITLE_TYPING_MAX, (title) => change({ title }))}
          />
        </label>
        <label class="fb-field">
          <span class="fb-label-row">
            <span class="fb-label">{words.details}</span>
            <Counter n={codePoints(sentDetails(draft.details))} max={DETAILS_MAX} />
          </span>
          <textarea
            class="textarea fb-details"
            rows={6}
            value={draft.details}
            data-testid="fb-details"
            onInput={capped(DETAILS_TYPING_MAX, (details) => change({ details }))}
          />
        </label>
        <div class="fb-field">
          <span class="fb-label">What goes with it</span>
          <FactRow
            label="App version and system"
            checked={draft.system}
            onChange={(system) => change({ system })}
            caption={read === null ? 'Reading…' : <ShownText text={systemLine(read.system)} />}
          />
          <FactRow
            label="The last scan’s numbers"
            checked={draft.lastScan && scan !== null}
            disabled={scan === null}
            onChange={(lastScan) => change({ lastScan })}
            caption={read === null ? 'Reading…' : scan === null ? 'No scan has finished yet.' : <ShownText text={`${lastScanLine(scan)}. No names or paths.`} />}
          />
          <FactRow
            label="You may email me about this"
            checked={draft.reply}
            onChange={(reply) => change({ reply })}
            caption={
              draft.reply && (
                <input
                  class="field fb-reply"
                  type="email"
                  aria-label="Email for a reply"
                  value={draft.replyTo}
                  data-testid="fb-reply"
                  onInput={(event) => change({ replyTo: event.currentTarget.value })}
                />
              )
            }
          />
        </div>
      </div>
      <footer class="shell-foot fb-foot">
        <span class="shell-foot-note fb-status" data-testid="fb-status">
          {problem ?? 'Next: see exactly what will be sent.'}
        </span>
        <button type="button" class="btn btn-ink" disabled={problem !== null} data-testid="fb-review" onClick={onReview}>
          Review
        </button>
      </footer>
    </>
  );
}

function ReviewStep({ draft, context, onBack, onSent }: { draft: FeedbackDraft; context: FeedbackContext; onBack: () => void; onSent: (reply: SentReply) => void }) {
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const body = feedbackBody(draft, context);
  const json = bodyJson(body);
  const send = async () => {
    setSending(true);
    try {
      const reply = await (await ipc).feedbackSend(json);
      onSent({ id: reply.id, replyTo: body.reply_to, kind: body.kind, to: context.to });
    } catch (error) {
      setFailure(sendFailureText(error));
      setSending(false);
    }
  };
  return (
    <>
      <div class="shell-body fb-body">
        <p class="shell-text" data-testid="fb-review-lead">
          This is exactly what will be sent to <ShownName name={context.to} /> over HTTPS.
        </p>
        {context.blocked !== null && (
          <p class="fb-blocked" data-testid="fb-blocked">
            <ShownText text={context.blocked} />
          </p>
        )}
        <pre class="fb-json selectable" data-testid="fb-json">
          <ShownTexts texts={json.split('\n')} separator={'\n'} />
        </pre>
      </div>
      <footer class="shell-foot fb-foot">
        <span class={failure === null ? "shell-foot-note fb-status" : "shell-foot-note fb-status is-failure"} data-testid="fb-status" role={failure === null ? undefined : 'alert'}>
          {failure === null ? 'Nothing has been sent yet.' : <ShownText text={failure} />}
        </span>
        <button type="button" class="btn btn-outline" disabled={sending} data-testid="fb-back" onClick={onBack}>
          Back
        </button>
        <button
          type="button"
          class="btn btn-ink"
          disabled={sending || context.blocked !== null}
          data-testid="fb-send"
          onClick={() => void send()}
        >
          {sending ? 'Sending…' : failure !== null ? 'Try again' : 'Send'}
        </button>
      </footer>
    </>
  );
}

function SentStep({ sent }: { sent: SentReply }) {
  return (
    <>
      <div class="shell-body fb-body" data-testid="fb-sent">
        <p class="shell-text">
          Sent from this computer to <ShownName name={sent.to} />.
        </p>
        <h3 class="fb-sent-title">
          Sent. Report <ShownName name={sent.id} /> is with the Kestu team.
        </h3>
        {sent.replyTo !== null && (
          <p class="shell-text">
            Replies go to <ShownName name={sent.replyTo} />.
          </p>
        )}
        <p class="shell-text">There is no automatic reply.</p>
      </div>
      <footer class="shell-foot fb-foot">
        <span class="shell-foot-note fb-status" />
        <button type="button" class="btn btn-ink" data-testid="fb-done" onClick={close}>
          Done
        </button>
      </footer>
    </>
  );
}

export function FeedbackSheet() {
  const [draft, change] = useDraft();
  const [step, setStep] = useState<Step>('write');
  const [context, setContext] = useState<ContextState>('reading');
  const [sent, setSent] = useState<SentReply | null>(null);
  useEffect(() => {
    let live = true;
    void ipc
      .then((client) => client.feedbackContext())
      .then(
        (read) => live && setContext(read),
        () => live && setContext('failed'),
      );
    return () => {
      live = false;
    };
  }, []);
  const title = kindWords[sent?.kind ?? draft.kind].title;
  return (
    <SheetShell kind="sheet" open onClose={close} labelledBy="feedback-title" class="feedback-sheet" testid="feedback">
      <header class="shell-head">
        <div class="shell-head-text">
          <h2 class="shell-title" id="feedback-title">
            {title}
          </h2>
        </div>
        <CloseButton onClick={close} />
      </header>
      {step === 'sent' && sent !== null ? (
        <SentStep sent={sent} />
      ) : step === 'review' && typeof context === 'object' ? (
        <ReviewStep
          draft={draft}
          context={context}
          onBack={() => setStep('write')}
          onSent={(reply) => {
            ui_store.set({ feedbackDraft: null });
            setSent(reply);
            setStep('sent');
          }}
        />
      ) : (
        <WriteStep draft={draft} change={change} context={context} onReview={() => setStep('review')} />
      )}
    </SheetShell>
  );
}

export default FeedbackSheet;
