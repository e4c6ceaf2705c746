// The cards of the Settings screen's main view, top to bottom. Each reads its
// slice of the store and saves a change at once with the whole record.

import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { Card, CardHeader, sizeText, useClock, useSystemReducedMotion } from '../../lib/app';
import { installWhen, updateBlock } from '../../lib/update_text';
import { isMac, isWindows, loginItemHint, machineWord, menuBarWord } from '../../lib/platform';
import type { FreeAfter, Motion, ScanRecord, Theme, Thresholds } from '../../lib/records';
import { ShownName, ShownText } from '../../lib/ui/shown_name';
import { checkUpdates, installUpdate, ui_store, useUpdates, watchUpdates } from '../../store/ghost';
import { freeAfterWords, scanHistorySummary } from '../../sheets/texts';
import { draftWritten } from '../../sheets/feedback/feedback';
import { openFeedback } from '../../sheets/feedback/open';
import { FolderList, NumberField, Segmented, Toggle } from './controls';
import { saveChange } from './save';
import {
  FREE_AFTER_CHOICES,
  feedbackCardText,
  freeAfterText,
  loginText,
  menuBarOffToast,
  menuBarText,
  motionText,
  rulesCounts,
  scanAreaText,
  startupSwitches,
  unreadableText,
} from './texts';

const words = { isMac, isWindows, menuBarWord, loginItemHint };
/** The platform words with whether the desktop shows the tray icon (until the first reply: it does). */
const useWords = () => {
  const trayShown = ui_store.use((state) => state.settingsInfo?.trayShown ?? true);
  return { ...words, trayShown };
};
const toast = (text: string) => ui_store.showToast(text);

export function Row({ label, explain, children, testid }: { label: ComponentChildren; explain?: ComponentChildren; children?: ComponentChildren; testid?: string }) {
  return (
    <div class="set-row" data-testid={testid}>
      <div class="set-row-text">
        <div class="set-label">{label}</div>
        {explain !== undefined && <p class="set-explain">{explain}</p>}
      </div>
      {children !== undefined && <div class="set-control">{children}</div>}
    </div>
  );
}

const useSettings = () => ui_store.use((state) => state.settings);

export function ScanCard() {
  const settings = useSettings();
  const unreadable = ui_store.use((state) => state.settingsInfo?.unreadable ?? []);
  const testMode = ui_store.use((state) => state.settingsInfo?.testMode ?? false);
  if (settings === null) return null;
  const scan = settings.scan;
  return (
    <Card class="set-card" testid="card-scan">
      <CardHeader title="Scan" />
      <Row label="What to scan" explain={scanAreaText(scan.mode, words)}>
        <Segmented
          label="What to scan"
          value={scan.mode === 'custom' ? 'custom' : 'everything'}
          choices={[
            { value: 'everything', label: 'Everything' },
            { value: 'custom', label: 'Custom' },
          ]}
          testid="scan-mode"
          onChange={(mode) => {
            if (mode !== scan.mode)
              void saveChange((s) => ({ ...s, scan: mode === 'custom' ? { mode: 'custom', folders: [] } : { mode: 'everything' } }));
          }}
        />
      </Row>
      {scan.mode === 'custom' && (
        <FolderList
          folders={scan.folders}
          note="Pick any folder, also on other disks."
          empty="No folders yet: nothing is searched for projects."
          testid="scan-folders"
          onFailure={toast}
          onChange={(folders) => void saveChange((s) => ({ ...s, scan: { mode: 'custom', folders } }))}
        />
      )}
      {unreadable.map((text) => (
        <div key={text} class="set-row is-note" data-testid="unreadable-row">
          <div class="set-row-text">
            <div class="set-label">
              <span class="set-chip">Not readable</span>{' '}
              <span class="selectable">
                <ShownName name={text} />
              </span>
            </div>
            <p class="set-explain">{unreadableText(words)}</p>
          </div>
        </div>
      ))}
      {testMode && <p class="set-note">Test mode: KESTU_ROOTS replaces the scan area.</p>}
    </Card>
  );
}

export function ExclusionsCard() {
  const exclude = ui_store.use((state) => state.settings?.exclude ?? null);
  if (exclude === null) return null;
  return (
    <Card class="set-card" testid="card-exclusions">
      <CardHeader title="Exclusions" />
      <FolderList
        folders={exclude}
        note="Never scanned, offered, cleaned or organized."
        empty="No exclusions."
        testid="exclusions"
        onFailure={toast}
        onChange={(folders) => void saveChange((s) => ({ ...s, exclude: folders }))}
      />
    </Card>
  );
}

interface ThresholdRow {
  key: keyof Thresholds;
  label: string;
  explain?: string;
  name: string;
  min: number;
  max: number;
  unit: string;
}

export function thresholdRows(mac: boolean): ThresholdRow[] {
  const rows: ThresholdRow[] = [
    { key: 'staleDays', label: 'Project is stale after', explain: 'Newer projects are Your call and never pre-selected.', name: 'Project is stale after, days', min: 7, max: 365, unit: 'days' },
  ];
  if (mac)
    rows.push({
      key: 'unusedAppDays',
      label: 'App counts as unused after',
      explain: 'From when you last opened it, or when its own files last changed. Apps you use stay listed, grey.',
      name: 'App counts as unused after, days',
      min: 14,
      max: 730,
      unit: 'days',
    });
  rows.push(
    { key: 'bigFileMb', label: 'Big file: at least', name: 'Big file size, MB', min: 100, max: 100_000, unit: 'MB' },
    {
      key: 'bigFileDays',
      label: mac ? 'and unopened for' : 'and not opened for',
      name: mac ? 'Big file unopened, days' : 'Big file not opened, days',
      min: mac ? 30 : 7,
      max: 730,
      unit: 'days',
    },
  );
  return rows;
}

export function ThresholdsCard() {
  const thresholds = ui_store.use((state) => state.settings?.thresholds ?? null);
  if (thresholds === null) return null;
  return (
    <Card class="set-card" testid="card-thresholds">
      <CardHeader title="Thresholds" />
      {thresholdRows(isMac).map((row) => (
        <Row key={row.key} label={row.label} explain={row.explain}>
          <NumberField
            value={thresholds[row.key]}
            min={row.min}
            max={row.max}
            unit={row.unit}
            label={row.name}
            testid={`threshold-${row.key}`}
            onCommit={(value) => void saveChange((s) => ({ ...s, thresholds: { ...s.thresholds, [row.key]: value } }))}
          />
        </Row>
      ))}
      <p class="set-note">Changing a number re-sorts the lists at once; no new disk scan.</p>
      <Row label="The setup from the first launch" explain="Pick these numbers and the undo window again, one at a time.">
        <button type="button" class="btn btn-outline" data-testid="run-setup" onClick={() => ui_store.set({ setupShow: true })}>
          Run setup again
        </button>
      </Row>
    </Card>
  );
}

export function RulesCard({ onManage }: { onManage: () => void }) {
  const rulesOff = ui_store.use((state) => state.settings?.rulesOff ?? []);
  const total = ui_store.use((state) => state.settingsInfo?.rulesTotal ?? 0);
  const { on, off } = rulesCounts(rulesOff, total);
  return (
    <Card class="set-card" testid="card-rules">
      <CardHeader title="Rules" />
      <Row label={<span data-testid="rules-count">{`${on} on · ${off} off`}</span>}>
        <button type="button" class="btn btn-outline" data-testid="rules-manage" onClick={onManage}>
          Manage
        </button>
      </Row>
    </Card>
  );
}

export function StartupCard() {
  const settings = useSettings();
  const login = ui_store.use((state) => state.settingsInfo?.loginItem ?? null);
  const words = useWords();
  if (settings === null) return null;
  const switches = startupSwitches(settings, words);
  const changeMenuBar = (next: boolean) => {
    if (!next && settings.launchAtLogin) toast(menuBarOffToast(words));
    void saveChange((s) => ({ ...s, menuBar: next, launchAtLogin: next && s.launchAtLogin }));
  };
  return (
    <Card class="set-card" testid="card-startup">
      <CardHeader title="Startup" />
      <Row
        label="Open at login"
        explain={
          <span data-testid="login-text">
            <ShownText text={loginText(settings, login, words)} />
          </span>
        }
      >
        <Toggle
          label="Open at login"
          on={switches.login.on}
          disabled={switches.login.disabled}
          testid="toggle-login"
          onChange={(next) => void saveChange((s) => ({ ...s, launchAtLogin: next, startupNoticed: true }))}
        />
      </Row>
      <Row label={`Show in the ${menuBarWord}`} explain={<span data-testid="menu-bar-text">{menuBarText(settings.menuBar, words)}</span>}>
        <Toggle
          label={`Show in the ${menuBarWord}`}
          on={switches.menuBar.on}
          disabled={switches.menuBar.disabled}
          testid="toggle-menu-bar"
          onChange={changeMenuBar}
        />
      </Row>
    </Card>
  );
}

export function UpdatesCard() {
  const info = useUpdates.use((state) => state.info);
  const scanning = ui_store.use((state) => state.phase === 'discover' || state.phase === 'size');
  const settings = useSettings();
  const now = useClock(60_000);
  useEffect(() => {
    void watchUpdates().catch(() => undefined);
  }, []);
  if (info === null || settings === null) return null;
  const block = updateBlock(info, { now, scanning });
  const button = block.button;
  return (
    <Card class="set-card" testid="card-updates">
      <CardHeader title="Updates" />
      <Row
        label={<ShownText text={block.version} />}
        explain={
          <span data-testid="update-status">
            <ShownText text={block.status} />
          </span>
        }
      >
        {button !== null && (
          <>
            {button.reason !== null && <span class="set-reason">{button.reason}</span>}
            <button
              type="button"
              class={button.action === 'install' ? 'btn btn-ink' : 'btn btn-outline'}
              disabled={button.disabled}
              data-testid="update-button"
              onClick={() => void (button.action === 'install' ? installUpdate() : checkUpdates().catch(() => undefined))}
            >
              {button.label}
            </button>
          </>
        )}
      </Row>
      {block.incoming !== null && <Row label={<ShownText text={block.incoming.label} />} explain={<ShownText text={block.incoming.notes} />} />}
      {block.switches && (
        <>
          <Row
            label="Check for updates"
            explain="When Kestu opens, and once a day while it runs. It sends the version, the operating system and the chip type to Kestu’s server, and nothing about your files."
          >
            <Toggle label="Check for updates" on={settings.updateCheck} onChange={(next) => void saveChange((s) => ({ ...s, updateCheck: next }))} />
          </Row>
          <Row label="Install updates by itself" explain={`A verified update is installed ${installWhen()}. Never during a scan or a clean.`}>
            <Toggle
              label="Install updates by itself"
              on={settings.updateInstall}
              onChange={(next) => void saveChange((s) => ({ ...s, updateInstall: next }))}
            />
          </Row>
        </>
      )}
      {block.current !== null && <Row label={<ShownText text={block.current.label} />} explain={<ShownText text={block.current.notes} />} />}
    </Card>
  );
}

export function HistoryCard({ records }: { records: ScanRecord[] | null }) {
  const summary = records === null ? null : scanHistorySummary(records, machineWord);
  return (
    <Card class="set-card" testid="card-history">
      <CardHeader title="Scan history" />
      <Row
        label={
          <span data-testid="history-line">
            {summary === null ? 'Reading the history…' : summary.line}
            {summary !== null && summary.foreign !== null && <ShownName name={summary.foreign} />}
          </span>
        }
        explain={summary?.note}
      >
        <button type="button" class="btn btn-outline" data-testid="history-open" onClick={() => ui_store.set({ historyOpen: true })}>
          See scan history
        </button>
      </Row>
    </Card>
  );
}

export function AppDataCard({ onFreeAfter }: { onFreeAfter: (choice: FreeAfter) => void }) {
  const settings = useSettings();
  const motion = ui_store.use((state) => state.motion);
  const info = ui_store.use((state) => state.settingsInfo);
  const systemReduced = useSystemReducedMotion();
  if (settings === null) return null;
  return (
    <Card class="set-card" testid="card-app">
      <CardHeader title="App & data" />
      <Row label="Theme">
        <Segmented<Theme>
          label="Theme"
          value={settings.theme}
          testid="theme"
          choices={[
            { value: 'system', label: 'System' },
            { value: 'light', label: 'Light' },
            { value: 'dark', label: 'Dark' },
          ]}
          onChange={(theme) => void saveChange((s) => ({ ...s, theme }))}
        />
      </Row>
      <Row label="Motion and effects" explain={<span data-testid="motion-text">{motionText(motion, systemReduced, words)}</span>}>
        <Segmented<Motion>
          label="Motion and effects"
          value={motion}
          testid="motion"
          choices={[
            { value: 'system', label: 'System' },
            { value: 'full', label: 'Full' },
            { value: 'reduced', label: 'Reduced' },
          ]}
          onChange={(next) => void saveChange((s) => ({ ...s, motion: next }))}
        />
      </Row>
      <Row label="Live refresh" explain="Rescans a project a few seconds after its files change.">
        <Toggle label="Live refresh" on={settings.live} testid="toggle-live" onChange={(live) => void saveChange((s) => ({ ...s, live }))} />
      </Row>
      <Row label="Free quarantine after" explain={<span data-testid="free-after-text">{freeAfterText(settings.freeAfter, settings.menuBar && (info?.trayShown ?? true), menuBarWord)}</span>}>
        <Segmented<FreeAfter>
          label="Free quarantine after"
          value={settings.freeAfter}
          testid="free-after"
          choices={FREE_AFTER_CHOICES.map((value) => ({ value, label: freeAfterWords[value] }))}
          onChange={onFreeAfter}
        />
      </Row>
      <Row label="Quarantine" explain={<span data-testid="quarantine-size">{`${sizeText(info?.quarantineBytes ?? 0)} held`}</span>}>
        <button type="button" class="btn btn-outline" onClick={() => ui_store.setScreen('history')}>
          History
        </button>
      </Row>
      <Row
        label="Index"
        explain={
          <>
            {`${sizeText(info?.indexBytes ?? 0)} · `}
            <span class="selectable" data-testid="data-dir">
              <ShownName name={info?.dataDir ?? ''} />
            </span>
          </>
        }
      />
    </Card>
  );
}

export function FeedbackCard() {
  const written = ui_store.use((state) => draftWritten(state.feedbackDraft));
  return (
    <Card class="set-card" testid="card-feedback">
      <CardHeader title="Feedback" />
      <Row label="Something broken, or something missing?" explain={<span data-testid="feedback-text">{feedbackCardText(written)}</span>}>
        <div class="set-buttons">
          <button type="button" class="btn btn-outline" data-testid="feedback-bug" onClick={() => openFeedback('bug')}>
            Report an issue
          </button>
          <button type="button" class="btn btn-outline" data-testid="feedback-idea" onClick={() => openFeedback('idea')}>
            Request a feature
          </button>
        </div>
      </Row>
    </Card>
  );
}
