// The project sheet: what Kestu sees in one project (its stack with the
// evidence, its languages, what can go and how it comes back, what is never
// touched and what is checked before a clean). Shown while the store's
// `aboutId` names an entry that exists and has a stack; closing clears it.

import { RiskChip, ageText, sizeText } from '../lib/app';
import type { ScanItem } from '../lib/records';
import { ShownName, ShownNames, ShownText } from '../lib/ui/shown_name';
import { ui_store } from '../store/ghost';
import { entryName } from '../screens/engine/entry';
import { EntryIcon } from '../screens/engine/entry_icon';
import { SheetShell, ShellHead } from './sheet_shell';
import { cleanChecks, languageShares, languagesLabel, legendText, neverTouchedChips, packageManagers, relativeTo, stackLines } from './project_texts';
import './project_sheet.css';

const CATEGORY_COLOURS = ['--cat-projects', '--cat-caches', '--cat-sdks', '--cat-apps', '--cat-system', '--cat-files'];

function ProjectBody({ entry }: { entry: ScanItem }) {
  const name = entryName(entry);
  const title = entry.stack?.summary ? entry.stack.summary : name;
  const lines = stackLines(entry);
  const managers = packageManagers(entry);
  const languages = languageShares(entry);
  const offered = entry.items.filter((item) => item.risk !== 'protected');
  const chips = neverTouchedChips(entry);
  const close = () => ui_store.set({ aboutId: null });
  return (
    <>
      <ShellHead
        id="project-title"
        icon={<EntryIcon entry={entry} size="large" />}
        kicker={
          <>
            What Kestu sees in <ShownName name={name} />
          </>
        }
        title={<ShownName name={title} />}
        sub={
          <span class="selectable">
            <ShownName name={entry.path} />
            {entry.lastActiveDays !== null && ` · worked on ${ageText(entry.lastActiveDays).toLowerCase()}`}
          </span>
        }
        onClose={close}
      />
      <div class="shell-body project-body">
        <section class="project-section">
          <h3 class="project-section-title">What it is</h3>
          <ul class="project-stack">
            {lines.map((line, index) => (
              <li key={index}>
                <span class="project-stack-name">
                  <ShownName name={line.name} />
                  {line.version !== null && (
                    <>
                      {' '}
                      <ShownName name={line.version} />
                    </>
                  )}
                </span>
                <span class="project-stack-kind">{line.kind}</span>
                {line.evidence.map((evidence, at) => (
                  <span key={at} class="project-evidence selectable" data-testid="project-evidence">
                    {evidence.file !== null && <ShownName name={evidence.file} />}
                    {evidence.file !== null && evidence.says !== null && ' · '}
                    {evidence.says !== null && <ShownText text={evidence.says} />}
                  </span>
                ))}
              </li>
            ))}
          </ul>
          {managers.length > 0 && (
            <p class="project-note">
              Package managers: <ShownNames names={managers} />
            </p>
          )}
        </section>
        {languages.length > 0 && (
          <section class="project-section">
            <h3 class="project-section-title">Languages</h3>
            <div class="project-languages" role="img" aria-label={languagesLabel(languages)}>
              {languages.map((language, index) => (
                <span
                  key={language.name}
                  style={{ width: `${language.share * 100}%`, background: `var(${CATEGORY_COLOURS[index % CATEGORY_COLOURS.length]})` }}
                />
              ))}
            </div>
            <p class="project-legend" aria-hidden="true">
              {languages.map((language, index) => (
                <span key={language.name}>
                  <span class="project-swatch" style={{ background: `var(${CATEGORY_COLOURS[index % CATEGORY_COLOURS.length]})` }} />
                  <ShownText text={legendText(language)} />
                </span>
              ))}
            </p>
          </section>
        )}
        <section class="project-section">
          <h3 class="project-section-title">What can go, and how it comes back</h3>
          {offered.length === 0 ? (
            <p class="project-note">Nothing to clean here right now.</p>
          ) : (
            <ul class="project-items">
              {offered.map((item) => (
                <li key={item.id}>
                  <span class="project-item-main">
                    <span class="project-item-path selectable">
                      <ShownName name={relativeTo(item, entry)} />
                    </span>
                    {item.restore ? (
                      <code class="project-restore selectable">
                        <ShownText text={item.restore} foreign />
                      </code>
                    ) : (
                      <span class="project-note">{item.reasons.length > 0 && <ShownText text={item.reasons[0]} />}</span>
                    )}
                  </span>
                  <RiskChip risk={item.risk} />
                  <span class="project-item-size num">{sizeText(item.bytes)}</span>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section class="project-section">
          <h3 class="project-section-title">Never touched</h3>
          {chips.length > 0 && (
            <p class="project-chips" data-testid="never-touched">
              {chips.map((chip) => (
                <span key={chip} class="project-chip">
                  <ShownName name={chip} />
                </span>
              ))}
            </p>
          )}
          <p class="project-note">Plus .git, .env files, lockfiles, READMEs, source code and everything tracked by git. Clean refuses these even if a rule went wrong.</p>
        </section>
        <section class="project-section">
          <h3 class="project-section-title">Checks before Clean</h3>
          <ul class="project-checks">
            {cleanChecks(entry).map((check) => (
              <li key={check}>
                <ShownText text={check} />
              </li>
            ))}
          </ul>
        </section>
      </div>
    </>
  );
}

export function ProjectSheet() {
  const aboutId = ui_store.use((state) => state.aboutId);
  ui_store.use((state) => state.version);
  const entry = aboutId === null ? undefined : ui_store.get().entries.get(aboutId);
  const shown = entry !== undefined && entry.stack !== null && entry.stack !== undefined;
  return (
    <SheetShell kind="sheet" open={shown} onClose={() => ui_store.set({ aboutId: null })} labelledBy="project-title" class="project-sheet" testid="project-sheet">
      {shown && <ProjectBody entry={entry} />}
    </SheetShell>
  );
}

export default ProjectSheet;
