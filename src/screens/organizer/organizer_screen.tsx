// The Organizer screen: the core's proposal for tidying the loose files of
// the Desktop or Downloads into category folders, grouped by destination,
// with tick boxes to leave files out and the list of what stays and why.
// "Organize" asks the core for a reviewed plan, a confirmation shows what
// will move and what cannot, and confirming applies it like every clean.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Card, Checkbox, countNoun, countText, errorText, ipc, sizeText } from '../../lib/app';
import type { OrganizerMove, OrganizerPreview, Plan } from '../../lib/records';
import { ShownName, ShownNames, ShownText, labelName } from '../../lib/ui/shown_name';
import { VirtualList } from '../../lib/ui/virtual_list';
import { reloadHistory, ui_store } from '../../store/ghost';
import { tickLabel, tickState, tickSummary, tickToggle } from '../engine/tick';
import { Glyph } from '../../sheets/glyphs';
import { SheetShell, ShellHead } from '../../sheets/sheet_shell';
import { groupMoves, leftLines, newName, organizeResult, organizeTitles, settingsHelps, type MoveGroup } from './organizer_texts';
import './organizer.css';

const client = () => ipc;

/** The folders the core organizes, in its order. */
const FOLDER_KEYS: readonly string[] = ['Desktop', 'Downloads'];

/** Each move ticks like a Safe item of its size. */
const asItems = (moves: readonly OrganizerMove[]) => moves.map((move) => ({ id: move.id, bytes: move.bytes, risk: 'safe' as const }));

type Line = { kind: 'group'; group: MoveGroup; note: string | null } | { kind: 'move'; move: OrganizerMove };

const lineKey = (line: Line) => (line.kind === 'group' ? `group:${line.group.group}` : `move:${line.move.id}`);
const estimate = (line: Line) => (line.kind === 'group' ? (line.note === null ? 52 : 70) : 40);

function ConfirmDialog(props: { plan: Plan; folder: string; busy: boolean; onConfirm: () => void; onCancel: () => void }) {
  const { plan, busy } = props;
  const { title, stay } = organizeTitles(plan);
  return (
    <SheetShell kind="dialog" open onClose={() => !busy && props.onCancel()} labelledBy="organize-title" testid="organize-dialog">
      <ShellHead id="organize-title" title={title} />
      <div class="shell-body">
        {plan.items.length > 0 && (
          <p class="shell-text">
            They move into folders inside <ShownName name={props.folder} />. Nothing is deleted or overwritten; Undo in History puts every file back.
          </p>
        )}
        {stay !== null && <p class="shell-text organize-stay">{stay}</p>}
        {plan.blocked.length > 0 && (
          <ul class="shell-list" aria-label="Files that stay" data-testid="organize-blocked">
            {plan.blocked.map((item) => (
              <li key={item.id} class="shell-list-row">
                <span class="shell-list-main">
                  <span class="selectable shell-list-path">
                    <ShownName name={item.path} />
                  </span>
                  <span class="shell-list-reason">
                    <ShownText text={item.reason} />
                  </span>
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
      <footer class="shell-foot">
        <button type="button" class="btn btn-outline" disabled={busy} onClick={props.onCancel} data-testid="organize-cancel">
          Cancel
        </button>
        <button type="button" class="btn btn-ink" disabled={busy || plan.items.length === 0} onClick={props.onConfirm} data-testid="organize-confirm">
          Organize
        </button>
      </footer>
    </SheetShell>
  );
}

export function OrganizerScreen() {
  const [key, setKey] = useState(FOLDER_KEYS[0]);
  const [preview, setPreview] = useState<OrganizerPreview | null>(null);
  // The keys the last preview that succeeded offered: they stay offered when a folder fails later.
  const [available, setAvailable] = useState<readonly string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [leftOut, setLeftOut] = useState<ReadonlySet<string>>(new Set());
  const [pending, setPending] = useState<Plan | null>(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const keyNow = useRef(key);

  /**
   * Asks the core for a preview of the first of `keys` it can give one of
   * (the current key unless told); only the newest request counts. That key
   * becomes the current one; unless `keep`, the left-out set empties. When
   * none can be previewed, the first failure shows.
   */
  const runPreview = async (keep = false, keys: readonly string[] = [keyNow.current]): Promise<void> => {
    const mine = ++asked.current;
    setError(null);
    let failed: string | null = null;
    for (const word of keys) {
      try {
        const answer = await (await client()).organizerPreview(word);
        if (mine !== asked.current) return;
        keyNow.current = word;
        setKey(word);
        setPreview(answer);
        setAvailable(answer.available);
        if (!keep) setLeftOut(new Set());
        return;
      } catch (failure) {
        if (mine !== asked.current) return;
        failed ??= errorText(failure);
      }
    }
    setPreview(null);
    setError(failed);
  };

  // The screen opens on the first folder that can be organized: a desktop may have no Desktop folder.
  useEffect(() => {
    void runPreview(false, FOLDER_KEYS);
  }, []);

  const choose = (word: string) => {
    keyNow.current = word;
    setKey(word);
    void runPreview();
  };

  const moves = preview?.moves ?? [];
  const included = moves.filter((move) => !leftOut.has(move.id));
  const includedIds = new Set(included.map((move) => move.id));
  const tick = tickState(asItems(moves), includedIds);
  const groups = groupMoves(moves);
  const includedGroups = new Set(included.map((move) => move.group)).size;

  const setIncluded = (ids: readonly string[], on: boolean) => {
    const next = new Set(leftOut);
    for (const id of ids) {
      if (on) next.delete(id);
      else next.add(id);
    }
    setLeftOut(next);
  };

  const organize = async () => {
    setBusy(true);
    try {
      setPending(await (await client()).organizerPlan(key, included.map((move) => move.id)));
    } catch (failure) {
      ui_store.showToast(errorText(failure));
    }
    setBusy(false);
  };

  const confirm = async (plan: Plan) => {
    setBusy(true);
    try {
      const summary = await (await client()).planApply(plan.id, plan.hash, null, () => undefined);
      setPending(null);
      if (summary.organized > 0) ui_store.set({ historyPulse: Date.now() });
      void reloadHistory().catch(() => undefined);
      ui_store.showToast(organizeResult(summary));
      await runPreview();
    } catch (failure) {
      ui_store.showToast(errorText(failure));
      setPending(null);
    }
    setBusy(false);
  };

  const cancel = () => {
    if (busy || pending === null) return;
    const hadBlocked = pending.blocked.length > 0;
    setPending(null);
    if (hadBlocked) void runPreview(true);
  };

  const notes = new Map((preview?.notes ?? []).map((note) => [note.group, note.note]));
  const lines: Line[] = groups.flatMap((group): Line[] => [
    { kind: 'group', group, note: notes.get(group.group) ?? null },
    ...group.moves.map((move): Line => ({ kind: 'move', move })),
  ]);
  const keys = available === null ? [key] : FOLDER_KEYS.filter((word) => word === key || available.includes(word));
  const folder = preview?.folder ?? key;

  return (
    <section class="organizer-screen" data-testid="screen-organizer" aria-labelledby="title-organizer">
      <header class="screen-head">
        <div class="screen-head-text">
          <h1 class="screen-title" id="title-organizer">
            Organizer
          </h1>
          <p class="screen-sub">Sorts loose files into folders next to them. Moves only, never deletes; Undo in History.</p>
        </div>
        <div class="screen-tools organizer-keys" role="group" aria-label="Folder">
          {keys.map((word) => (
            <button
              key={word}
              type="button"
              class={word === key ? 'btn btn-ink btn-sm' : 'btn btn-outline btn-sm'}
              aria-pressed={word === key}
              data-testid={`organizer-key-${word}`}
              onClick={() => choose(word)}
            >
              {word}
            </button>
          ))}
          <button type="button" class="icon-btn" aria-label="Preview again" title="Preview again" data-testid="organizer-again" onClick={() => void runPreview()}>
            <Glyph name="refresh" size={14} />
          </button>
        </div>
      </header>

      {error !== null && (
        <Card class="organizer-error">
          <p role="alert" data-testid="organizer-error">
            <ShownText text={error} />
          </p>
          {settingsHelps(error) && (
            <button type="button" class="btn btn-outline" onClick={() => ui_store.setScreen('settings')} data-testid="organizer-settings">
              Open Settings
            </button>
          )}
        </Card>
      )}

      {preview !== null && (
        <Card class="organizer-preview">
          <div class="organizer-preview-head">
            <div class="organizer-preview-text">
              <h2 class="card-title" data-testid="organizer-title">
                {moves.length > 0 ? `${countNoun(moves.length, 'file')} to tidy in ` : 'Nothing to tidy in '}
                <ShownName name={folder} />
              </h2>
              <p class="organizer-summary" data-testid="organizer-summary">
                {moves.length > 0 && (
                  <Checkbox checked={tick.state} onChange={() => setIncluded(tickToggle(tick).ids, tickToggle(tick).on)} label={tickLabel(tick, 'file')} />
                )}
                <span class="num">
                  {included.length < moves.length ? `${tickSummary(tick, 'file')} selected` : `${countText(included.length)} selected`}
                  {` · into ${countNoun(includedGroups, 'folder')}`} · names that already exist get “(2)”, nothing is overwritten
                </span>
              </p>
            </div>
            <button type="button" class="btn btn-ink" disabled={included.length === 0 || busy} onClick={() => void organize()} data-testid="organize">
              <Glyph name="folder" size={14} />
              Organize {countNoun(included.length, 'file')}
            </button>
          </div>
          {lines.length > 0 && (
            <VirtualList
              class="organizer-list"
              role="list"
              aria-label={`Files to tidy in ${labelName(folder)}`}
              data-testid="organizer-list"
              items={lines}
              itemKey={lineKey}
              estimate={estimate}
              overscan={8}
              tail={8}
              prepare={() => null}
              render={(line) => {
                if (line.kind === 'group') {
                  const groupTick = tickState(asItems(line.group.moves), includedIds);
                  const bytes = line.group.moves.reduce((sum, move) => sum + move.bytes, 0);
                  const toggle = tickToggle(groupTick);
                  return (
                    <div class="organizer-group" data-testid="organizer-group">
                      <Checkbox
                        checked={groupTick.state}
                        onChange={() => setIncluded(toggle.ids, toggle.on)}
                        label={groupTick.state === true ? `Keep every file out of ${labelName(line.group.group)}` : `Move every file into ${labelName(line.group.group)}`}
                      />
                      <Glyph name="folder" size={16} class="organizer-folder" />
                      <span class="organizer-group-name">
                        <ShownName name={line.group.group} />/
                      </span>
                      <span class="organizer-group-count num">
                        {countNoun(line.group.moves.length, 'file')} · {sizeText(bytes)}
                      </span>
                      {line.note !== null && (
                        <span class="organizer-group-note">
                          <ShownText text={line.note} />
                        </span>
                      )}
                    </div>
                  );
                }
                const move = line.move;
                const on = includedIds.has(move.id);
                const renamed = newName(move);
                return (
                  <div class={on ? 'organizer-move' : 'organizer-move is-off'} data-testid="organizer-move" data-id={move.id}>
                    <Checkbox checked={on} onChange={(next) => setIncluded([move.id], next)} label={`Move ${labelName(move.name)}`} />
                    <span class="organizer-move-name selectable">
                      <ShownName name={move.name} />
                    </span>
                    {renamed !== null && (
                      <span class="organizer-move-as">
                        as <ShownName name={renamed} />
                      </span>
                    )}
                    <span class="organizer-move-size num">{sizeText(move.bytes)}</span>
                  </div>
                );
              }}
            />
          )}
        </Card>
      )}

      {preview !== null && preview.left.length > 0 && (
        <Card class="organizer-left">
          <h2 class="card-title">Left where they are</h2>
          <ul class="organizer-left-list" data-testid="organizer-left">
            {leftLines(preview.left).map((line) => (
              <li key={line.reason}>
                <ShownText text={line.reason} />
                {line.count}
                <ShownNames names={line.names} />
                {line.rest}
              </li>
            ))}
          </ul>
        </Card>
      )}

      {pending !== null && <ConfirmDialog plan={pending} folder={folder} busy={busy} onConfirm={() => void confirm(pending)} onCancel={cancel} />}
    </section>
  );
}
