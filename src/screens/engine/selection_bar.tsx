// The selection bar of the engine screens: while anything is selected it
// floats at the bottom of the window with what is selected and the button
// that opens the plan sheet. It stays in the document on the other screens,
// hidden, so that it slides out as the window leaves the engine screens and
// back in as it returns (made anew with a screen, it would only pop in, and
// cost the new screen's first frame).

import { useMemo } from 'preact/hooks';
import { AnimatedNumber, countText, fixedUnitFormat, riskWords, sizeParts } from '../../lib/app';
import type { Risk } from '../../lib/records';
import { ui_store } from '../../store/ghost';

const RISKS: readonly Risk[] = ['safe', 'your_call', 'careful'];
const dotClass: Record<Risk, string> = { safe: 'safe', your_call: 'call', careful: 'careful', protected: 'protected' };

export function SelectionBar({ onEngine }: { onEngine: boolean }) {
  const selVersion = ui_store.use((state) => state.selVersion);
  const bytes = ui_store.use((state) => state.selectedBytes);
  const { count, byRisk } = useMemo(() => ({ count: ui_store.get().selected.size, byRisk: ui_store.selectedByRisk() }), [selVersion]);
  const shown = onEngine && count > 0;
  const [, unit] = sizeParts(bytes);
  const format = useMemo(() => fixedUnitFormat(bytes), [bytes]);
  return (
    <div
      class={shown ? 'selection-bar is-shown' : 'selection-bar'}
      role="region"
      aria-label="Selection"
      aria-hidden={!shown}
      inert={!shown}
      data-testid="selection-bar"
    >
      <span class="selection-total">
        <AnimatedNumber value={bytes} format={format} class="selection-bytes" /> {unit} selected
      </span>
      <span class="selection-count" data-testid="selection-count">
        {countText(count)} {count === 1 ? 'item' : 'items'}
      </span>
      <span class="selection-risks">
        {RISKS.filter((risk) => byRisk[risk] > 0).map((risk) => (
          <span key={risk} class="selection-risk">
            <span class={`risk-dot is-${dotClass[risk]}`} aria-hidden="true" />
            {countText(byRisk[risk])} {riskWords[risk].toLowerCase()}
          </span>
        ))}
      </span>
      <button type="button" class="btn btn-ink selection-review" data-testid="review" onClick={() => ui_store.set({ planOpen: true })}>
        Review {sizeParts(bytes).join(' ')}
      </button>
    </div>
  );
}
