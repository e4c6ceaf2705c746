// The menu-bar panel's page: one card with what can go and the totals by risk.

import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { LogoMark, RiskChip, ipc, setMotion, sizeText, startupSettings, startupTray } from '../lib/app';
import { normaliseMotion } from '../lib/motion';
import type { TraySummary } from '../lib/records';
import { themeSwitch } from '../lib/prefs';

const settings = startupSettings();
const theme = settings?.theme ?? themeSwitch(window.location.search);
if (theme !== 'system') document.documentElement.setAttribute('data-theme', theme);
setMotion(normaliseMotion(settings?.motion));

function Panel() {
  const [summary, setSummary] = useState<TraySummary | null>(startupTray);
  useEffect(() => {
    void ipc.then(async (client) => {
      if (summary === null) setSummary(await client.traySummary());
      await client.onTraySummary(setSummary);
    });
  }, []);
  const stale = summary?.source !== 'this_run';
  return (
    <div class="panel-card" data-testid="panel">
      <div class="panel-row">
        <LogoMark class="frame-mark" />
        <strong>Kestu</strong>
      </div>
      {summary !== null && (
        <>
          <div class={stale ? 'panel-row is-stale' : 'panel-row'} data-testid="panel-can-go">
            {sizeText(summary.canGoBytes)} can go
          </div>
          {summary.risks.map((row) => (
            <div class="panel-row" key={row.risk}>
              <RiskChip risk={row.risk} />
              <span class={stale ? 'num is-stale' : 'num'}>{sizeText(row.bytes)}</span>
            </div>
          ))}
        </>
      )}
    </div>
  );
}

render(<Panel />, document.getElementById('root') as HTMLElement);
