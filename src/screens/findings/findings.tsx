// The findings in display order: one row per entry with its selection, name,
// risk, size and a size bar against the largest entry.

import { Checkbox, RiskChip, SizeBar, sizeText } from '../../lib/app';
import { entrySelection, ui_store } from '../../store/ghost';

const SHOWN = 400;

export function FindingsList() {
  const order = ui_store.use((state) => state.order);
  ui_store.use((state) => state.selVersion);
  const { entries, selected } = ui_store.get();
  const largest = order.length > 0 ? (entries.get(order[0])?.bytes ?? 0) : 0;
  return (
    <ol class="findings" data-testid="findings">
      {order.slice(0, SHOWN).map((id) => {
        const entry = entries.get(id);
        if (entry === undefined) return null;
        const selectable = entry.items.some((item) => item.risk !== 'protected');
        return (
          <li key={id} class="finding" data-testid="finding" data-engine={entry.engine}>
            <Checkbox
              checked={entrySelection(entry, selected)}
              onChange={() => ui_store.toggleEntry(id)}
              label={`Select ${entry.name}`}
              disabled={!selectable}
              reason={selectable ? undefined : entry.reasons[0]}
            />
            <span class="finding-name">{entry.name}</span>
            <RiskChip risk={entry.risk} />
            <span class="finding-size num">{entry.bytes === 0 ? 'Sizing…' : sizeText(entry.bytes)}</span>
            <SizeBar fraction={largest > 0 ? entry.bytes / largest : 0} risk={entry.risk} />
          </li>
        );
      })}
    </ol>
  );
}
