// The Settings screen, loaded the first time it opens:
//
//   Settings.tsx    the screen: main view or Rules view, keys, free-now question
//   cards.tsx       the cards of the main view
//   rules_view.tsx  the Rules view
//   controls.tsx    Segmented, Toggle, NumberField, FolderList
//   texts.ts        texts and small decisions (login text, free-now, rules search)
//   save.ts         one change saved with the whole record
//
// Every change is saved at once; the screen holds only view state.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, sizeText } from '../../lib/app';
import { ipc } from '../../lib/ipc';
import type { AutoFreeEntry, FreeAfter, ScanRecord } from '../../lib/records';
import { lazyView } from '../../lib/ui/lazy';
import { loadSettings, ui_store } from '../../store/ghost';
import { AppDataCard, ExclusionsCard, FeedbackCard, HistoryCard, RulesCard, ScanCard, StartupCard, ThresholdsCard, UpdatesCard } from './cards';
import { RulesView } from './rules_view';
import { saveChange } from './save';
import { mayFreeNow } from '../../lib/types';
import './settings.css';

const FreeNowDialog = lazyView(() => import('../../sheets/free_now').then((module) => module.FreeNowDialog));
const ScanHistorySheet = lazyView(() => import('../../sheets/scan_history').then((module) => module.ScanHistorySheet));
const FeedbackSheet = lazyView(() => import('../../sheets/feedback/FeedbackSheet').then((module) => module.FeedbackSheet));

interface FreeNowQuestion {
  current: FreeAfter;
  chosen: FreeAfter;
  due: AutoFreeEntry[];
}

const isTextField = (target: EventTarget | null): boolean =>
  target instanceof HTMLElement && (target.isContentEditable || target.closest('input, textarea, select') !== null);

/** The scan records, read when first shown, when a scan ends and when the sheet opens. */
function useScanRecords(): ScanRecord[] | null {
  const phase = ui_store.use((state) => state.phase);
  const sheetOpen = ui_store.use((state) => state.historyOpen);
  const [records, setRecords] = useState<ScanRecord[] | null>(null);
  const mounted = useRef(true);
  const read = () =>
    void ipc
      .then((client) => client.scanHistory())
      .then(
        (list) => mounted.current && setRecords(list),
        () => mounted.current && setRecords([]),
      );
  const first = useRef(true);
  useEffect(() => {
    if (first.current || phase === 'done' || phase === 'idle') read();
    first.current = false;
  }, [phase]);
  useEffect(() => {
    if (sheetOpen) read();
  }, [sheetOpen]);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  return records;
}

export function Settings() {
  const hasSettings = ui_store.use((state) => state.settings !== null);
  const feedbackOpen = ui_store.use((state) => state.feedbackOpen);
  const historyOpen = ui_store.use((state) => state.historyOpen);
  const [view, setView] = useState<'main' | 'rules'>('main');
  const [question, setQuestion] = useState<FreeNowQuestion | null>(null);
  const records = useScanRecords();
  const live = useRef({ view, question });
  live.current = { view, question };

  useEffect(() => {
    void loadSettings();
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || live.current.question !== null) return;
      if (document.querySelector('[role=dialog]') !== null || isTextField(event.target)) return;
      event.preventDefault();
      if (live.current.view === 'rules') setView('main');
      else ui_store.setScreen(ui_store.get().backTo);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const chooseFreeAfter = async (chosen: FreeAfter) => {
    const current = ui_store.get().settings?.freeAfter;
    if (current === undefined || chosen === current) return;
    if (mayFreeNow(current, chosen)) {
      let due: AutoFreeEntry[];
      try {
        due = await (await ipc).autoFreePreview(chosen);
      } catch (error) {
        ui_store.showToast(errorText(error));
        return;
      }
      if (due.length > 0) {
        setQuestion({ current, chosen, due });
        return;
      }
    }
    await saveChange((s) => ({ ...s, freeAfter: chosen }));
  };

  const answer = async (reply: 'keep' | 'free') => {
    const asked = question;
    setQuestion(null);
    if (asked === null || reply === 'keep') return;
    const bytes = asked.due.reduce((sum, entry) => sum + entry.bytes, 0);
    const saved = await saveChange(
      (s) => ({ ...s, freeAfter: asked.chosen }),
      asked.due.map((entry) => entry.id),
    );
    if (saved) ui_store.showToast(`Freed ${sizeText(bytes)} from the quarantine.`);
  };

  return (
    <section class="settings-screen scroll" data-testid="screen-settings">
      {!hasSettings ? (
        <p class="set-note">Loading settings…</p>
      ) : view === 'rules' ? (
        <RulesView onBack={() => setView('main')} />
      ) : (
        <div class="set-view" data-testid="settings-main">
          <h1 class="screen-title">Settings</h1>
          <p class="set-lead">Changes save at once. Esc goes back.</p>
          <ScanCard />
          <ExclusionsCard />
          <ThresholdsCard />
          <RulesCard onManage={() => setView('rules')} />
          <StartupCard />
          <UpdatesCard />
          <HistoryCard records={records} />
          <AppDataCard onFreeAfter={(choice) => void chooseFreeAfter(choice)} />
          <FeedbackCard />
        </div>
      )}
      {question !== null && (
        <FreeNowDialog current={question.current} chosen={question.chosen} due={question.due} onAnswer={(reply) => void answer(reply)} />
      )}
      {historyOpen && <ScanHistorySheet records={records ?? []} />}
      {feedbackOpen !== null && <FeedbackSheet />}
    </section>
  );
}

export default Settings;
