// The Rules view: every catalogue rule in its group, with a search over
// name, id, tool and pattern and a switch per rule. The list is read each
// time the view opens; a failed read stays at "Loading rules…".

import { useEffect, useState } from 'preact/hooks';
import { Card, CardHeader, RiskChip } from '../../lib/app';
import { ipc } from '../../lib/ipc';
import type { RuleRow } from '../../lib/records';
import { ShownName, ShownText } from '../../lib/ui/shown_name';
import { ui_store } from '../../store/ghost';
import { Toggle } from './controls';
import { saveChange } from './save';
import { RULE_GROUPS, filterRules, ruleName, ruleSuffix, rulesCounts } from './texts';

export function RulesView({ onBack }: { onBack: () => void }) {
  const rulesOff = ui_store.use((state) => state.settings?.rulesOff ?? []);
  const [rules, setRules] = useState<RuleRow[] | null>(null);
  const [search, setSearch] = useState('');
  useEffect(() => {
    let live = true;
    void ipc
      .then((client) => client.rulesList())
      .then(
        (list) => live && setRules(list),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, []);

  const off = new Set(rulesOff);
  const counts = rulesCounts(rulesOff, rules?.length ?? 0, true);
  const kept = rules === null ? [] : filterRules(rules, search);
  const turn = (id: string, on: boolean) =>
    void saveChange((s) => ({ ...s, rulesOff: on ? s.rulesOff.filter((other) => other !== id) : [...s.rulesOff, id] }));

  return (
    <div class="set-view" data-testid="rules-view">
      <button type="button" class="btn btn-ghost set-back" data-testid="rules-back" onClick={onBack}>
        <span aria-hidden="true">‹</span> Settings
      </button>
      <h1 class="screen-title">Rules</h1>
      <p class="set-lead" data-testid="rules-lead">
        {`${counts.on} on · ${counts.off} off. Turning a rule off removes its items from the lists; built-in protections are not rules and can't be switched.`}
      </p>
      <input
        class="field set-search"
        type="search"
        aria-label="Search rules"
        placeholder="Search rules, e.g. “notion” or “node_modules”…"
        value={search}
        data-testid="rules-search"
        onInput={(event) => setSearch(event.currentTarget.value)}
      />
      {rules === null ? (
        <p class="set-note">Loading rules…</p>
      ) : kept.length === 0 ? (
        <p class="set-note" data-testid="rules-none">{`No rule matches “${search}”.`}</p>
      ) : (
        RULE_GROUPS.map(({ group, title }) => {
          const rows = kept.filter((rule) => rule.group === group);
          if (rows.length === 0) return null;
          return (
            <Card key={group} class="set-card" testid={`rules-${group}`}>
              <CardHeader title={`${title} · ${rows.length}`} />
              {rows.map((rule) => {
                const on = !off.has(rule.id);
                return (
                  <div key={rule.id} class={on ? 'set-row rule-row' : 'set-row rule-row is-off'} data-testid="rule-row">
                    <div class="set-row-text">
                      <div class="set-label">
                        <ShownName name={rule.name} />
                        <span class="rule-suffix">
                          <ShownText text={ruleSuffix(rule)} />
                        </span>
                      </div>
                      {rule.pattern !== '' && rule.pattern !== rule.name && (
                        <p class="set-explain rule-pattern">
                          <ShownName name={rule.pattern} />
                        </p>
                      )}
                    </div>
                    <div class="set-control">
                      <RiskChip risk={rule.risk} />
                      <Toggle label={ruleName(rule)} on={on} onChange={(next) => turn(rule.id, next)} />
                    </div>
                  </div>
                );
              })}
            </Card>
          );
        })
      )}
    </div>
  );
}
