// The Overview's cards: "can go" with its gauge, the steps, the risk counts,
// the biggest wins, the engine and "Kept" cards, and "where it is".

import { useEffect, useMemo } from 'preact/hooks';
import {
  AnimatedNumber,
  Card,
  CardHeader,
  RiskChip,
  RiskIcon,
  SizeBar,
  ageText,
  countText,
  fixedUnitFormat,
  riskWords,
  sizeParts,
  sizeText,
} from '../../lib/app';
import type { Engine, Risk, ScanItem } from '../../lib/records';
import { RadioGroup } from '../../lib/ui/radio_group';
import { ShownName } from '../../lib/ui/shown_name';
import { reloadHistory, scopeRisks, scopeValue, ui_store } from '../../store/ghost';
import { engineInfo, entriesText } from '../engine/engine_info';
import { entryName, morePathsText, riskChipText } from '../engine/entry';
import { EntryIcon } from '../engine/entry_icon';
import { Dial } from './dial';
import { cleanCount, dominantRisk, riskPillUnit, scopeChoices, steps } from './texts';

const scanningOf = (phase: string) => phase === 'discover' || phase === 'size';

/** A byte count that counts in its own unit, with the unit beside it. */
function CountingSize({ bytes, class: extra }: { bytes: number; class?: string }) {
  const format = useMemo(() => fixedUnitFormat(bytes), [bytes]);
  const [, unit] = sizeParts(bytes);
  return (
    <span class={['counting-size', extra ?? ''].filter(Boolean).join(' ')}>
      <AnimatedNumber value={bytes} format={format} />
      <span class="counting-unit">{unit}</span>
    </span>
  );
}

const GAUGE_RISKS: readonly { risk: Risk; colour: string }[] = [
  { risk: 'careful', colour: '--careful' },
  { risk: 'your_call', colour: '--call' },
  { risk: 'safe', colour: '--safe' },
];

export function CanGoCard() {
  const stats = ui_store.use((state) => state.stats);
  const scope = ui_store.use((state) => state.scope);
  const disk = ui_store.use((state) => state.disk);
  ui_store.use((state) => state.selVersion);
  const nothingSelected = ui_store.get().selected.size === 0;
  const { value, found } = scopeValue(stats, scope);
  const choice = scopeChoices.find((entry) => entry.value === scope) ?? scopeChoices[0];
  const segments = GAUGE_RISKS.map(({ risk, colour }) => ({
    bytes: stats.byRisk[risk].bytes,
    colour,
    strong: scopeRisks[scope].includes(risk),
  }));
  const free = disk === null ? 0 : disk.totalBytes - disk.usedBytes;
  return (
    <Card class="can-go-card" washed>
      <div data-testid="can-go-card">
        <CardHeader title={<span data-testid="disk-name">{disk === null ? 'Your disk' : <ShownName name={disk.name} />}</span>} sub="Here’s what can go" />
        <RadioGroup
          label="What counts as can go"
          value={scope}
          onChange={(next) => ui_store.setScope(next)}
          testid="scope"
          choices={scopeChoices.map(({ value: word, label }) => ({ value: word, label }))}
        />
        <div class="gauge">
          <Dial
            class="gauge-dial"
            count={88}
            segments={segments}
            start={200}
            sweep={220}
            centre={[130, 124]}
            inner={98}
            outer={118}
            width={260}
            height={200}
          />
          <div class="gauge-middle">
            <span class="gauge-caption">{choice.caption}</span>
            <CountingSize bytes={value} class="gauge-value" />
          </div>
          <span class="gauge-end is-start">0</span>
          <span class="gauge-end is-end num">{sizeText(found)}</span>
        </div>
        <div class="can-go-foot">
          {disk !== null && (
            <span class="free-chip num" data-testid="free-chip">
              {sizeText(free)} → {sizeText(free + value)} free
            </span>
          )}
          <button type="button" class="btn btn-ink" disabled={nothingSelected} data-testid="review-plan" onClick={() => ui_store.set({ planOpen: true })}>
            Review plan
          </button>
        </div>
      </div>
    </Card>
  );
}

function StepMark({ state }: { state: string }) {
  if (state === 'done')
    return (
      <svg class="step-mark" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
        <path d="M4.2 8.3l2.5 2.4 5.1-5.3" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
      </svg>
    );
  return <span class="step-mark" aria-hidden="true" />;
}

export function StepsCard() {
  const phase = ui_store.use((state) => state.phase);
  // The files of a scan are known once one has been seen in this page: before
  // (drawn from the saved findings) or at a scan's start, before its first
  // count, 0 would be a false figure.
  const files = ui_store.use((state) => (state.phase === 'idle' || (scanningOf(state.phase) && state.filesScanned === 0) ? null : state.filesScanned));
  const elapsed = ui_store.use((state) => state.elapsedMs);
  const calls = ui_store.use((state) => state.stats.byRisk.your_call.count);
  const cleans = ui_store.use((state) => (state.historyKnown ? cleanCount(state.history) : null));
  // History is read when the Overview shows, so the Clean step knows about earlier cleans after a restart.
  useEffect(() => {
    void reloadHistory().catch(() => undefined);
  }, []);
  return (
    <ol class="steps" aria-label="Progress" data-testid="steps">
      {steps(phase, files, elapsed, calls, cleans).map((step) => (
        <li key={step.name} class={`step is-${step.state}`} aria-current={step.state === 'current' ? 'step' : undefined}>
          <StepMark state={step.state} />
          <span class="step-text">
            <span class="step-name">{step.name}</span>
            <span class="step-title">{step.title}</span>
            {/* An empty caption keeps its line, so the figure arrives without a jump. */}
            <span class="step-caption num">{step.caption || '\u00a0'}</span>
          </span>
        </li>
      ))}
    </ol>
  );
}

export function RiskCountsCard() {
  const byRisk = ui_store.use((state) => state.stats.byRisk);
  const scanning = ui_store.use((state) => scanningOf(state.phase));
  return (
    <div class="risk-pills" data-testid="risk-counts">
      {(['safe', 'your_call', 'careful'] as const).map((risk) => (
        <div key={risk} class={`risk-pill is-${risk}`}>
          <span class="risk-pill-count num">
            {countText(byRisk[risk].count)}
            <span class="risk-pill-unit"> {riskPillUnit(byRisk[risk].count)}</span>
          </span>
          <span class="risk-pill-word">
            <RiskIcon risk={risk} hidden />
            {riskWords[risk]}
          </span>
          <span class="risk-pill-bytes num">
            {sizeText(byRisk[risk].bytes)}
            {scanning && <span class="risk-pill-sofar"> So far</span>}
          </span>
        </div>
      ))}
    </div>
  );
}

function openEntry(entry: ScanItem) {
  if (!ui_store.get().expanded.has(entry.id)) ui_store.toggleExpanded(entry.id);
  ui_store.setScreen(entry.engine);
}

export function BiggestWinsCard() {
  const order = ui_store.use((state) => state.order);
  const version = ui_store.use((state) => state.version);
  const wins = useMemo(() => {
    const { entries } = ui_store.get();
    return order
      .slice(0, 6)
      .map((id) => entries.get(id))
      .filter((entry): entry is ScanItem => entry !== undefined);
  }, [order, version]);
  const scale = Math.max(1, wins[0]?.bytes ?? 0);
  return (
    <Card class="wins-card">
      <CardHeader
        title="Biggest wins"
        sub="The six largest things Kestu can free"
        right={
          <button type="button" class="btn btn-outline btn-sm" onClick={() => ui_store.setScreen('projects')}>
            View all
          </button>
        }
      />
      <div class="wins" role="table" aria-label="Biggest wins" data-testid="biggest-wins">
        <div class="wins-row wins-head" role="row">
          <span role="columnheader">Last active</span>
          <span role="columnheader">Name</span>
          <span role="columnheader">Stack</span>
          <span role="columnheader">Risk</span>
          <span role="columnheader" class="wins-size">
            Size
          </span>
        </div>
        {wins.map((entry) => (
          <div key={entry.id} class="wins-row" role="row" tabIndex={0} data-testid="win-row" onClick={() => openEntry(entry)} onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') {
              event.preventDefault();
              openEntry(entry);
            }
          }}>
            <span role="cell" class="wins-age">
              {ageText(entry.lastActiveDays)}
            </span>
            <span role="cell" class="wins-name">
              <span class="wins-title">
                <ShownName name={entryName(entry)} />
              </span>
              {/* The path gives way to " and 1 more", which is never cut; it shows only when there is more. */}
              <span class="wins-sub">
                <span class="wins-path">
                  <ShownName name={entry.path} />
                </span>
                {morePathsText(entry) !== '' && <span class="wins-more">{morePathsText(entry).trimStart()}</span>}
              </span>
            </span>
            <span role="cell" class="wins-stack">
              <EntryIcon entry={entry} />
            </span>
            <span role="cell">
              <RiskChip risk={entry.risk} label={riskChipText(entry.risk, [entry])} />
            </span>
            <span role="cell" class="wins-size">
              <AnimatedNumber value={entry.bytes} format={sizeText} />
              <SizeBar fraction={entry.bytes / scale} risk={entry.risk} />
            </span>
          </div>
        ))}
      </div>
    </Card>
  );
}

export function EngineCards() {
  const stats = ui_store.use((state) => state.stats);
  return (
    <div class="engine-cards" data-testid="engine-cards">
      {engineInfo.map((info) => {
        const engine = stats.byEngine[info.engine];
        return (
          <button key={info.engine} type="button" class="card engine-card" data-engine={info.engine} onClick={() => ui_store.setScreen(info.engine as Engine)}>
            <span class="engine-card-top">
              <span class="engine-card-title">
                <span class="engine-swatch" data-colour={info.colour.replace(/^--/, '')} aria-hidden="true" />
                {info.title}
              </span>
              {engine.entries > 0 && <RiskChip risk={dominantRisk(engine.byRisk)} />}
            </span>
            <CountingSize bytes={engine.bytes} class="engine-card-bytes" />
            <span class="engine-card-caption">
              {entriesText(info, engine)} · {info.about}
            </span>
          </button>
        );
      })}
      <div class="card engine-card is-kept" data-testid="kept-card">
        <span class="engine-card-top">
          <span class="engine-card-title">Kept</span>
          <RiskChip risk="protected" />
        </span>
        <CountingSize bytes={stats.byRisk.protected.bytes} class="engine-card-bytes" />
        <span class="engine-card-caption">User data Kestu never offers, like Laravel storage/app uploads</span>
      </div>
    </div>
  );
}

export function WhereCard() {
  const stats = ui_store.use((state) => state.stats);
  return (
    <Card class="where-card">
      <CardHeader title="Where it is" sub="Everything found, by place" />
      <div class="where" data-testid="where">
        <div class="ring">
          <Dial
            class="ring-dial"
            count={72}
            segments={engineInfo.map((info) => ({ bytes: stats.byEngine[info.engine].bytes, colour: info.colour }))}
            start={90}
            sweep={360}
            centre={[100, 100]}
            inner={78}
            outer={94}
            width={200}
            height={200}
          />
          <span class="ring-middle">
            <AnimatedNumber value={stats.reclaimable} format={sizeText} class="ring-value" />
            <span class="ring-word">found</span>
          </span>
        </div>
        <ul class="where-legend">
          {engineInfo.map((info) => (
            <li key={info.engine}>
              <span class="engine-swatch" data-colour={info.colour.replace(/^--/, '')} aria-hidden="true" />
              <span class="where-title">{info.title}</span>
              <span class="where-bytes num">{sizeText(stats.byEngine[info.engine].bytes)}</span>
            </li>
          ))}
        </ul>
      </div>
    </Card>
  );
}
