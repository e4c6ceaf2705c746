// The activity card: a year of git activity across the projects, or of one
// of the six biggest projects, as a calendar of week columns.

import type { ComponentChildren } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { Card, CardHeader, RiskIcon, ageText, countNoun, useThrottled } from '../../lib/app';
import type { ScanItem } from '../../lib/records';
import { memo } from '../../lib/ui/memo';
import { RadioGroup } from '../../lib/ui/radio_group';
import { ShownName, labelName } from '../../lib/ui/shown_name';
import { ui_store } from '../../store/ghost';
import { entryName } from '../engine/entry';
import { STALE_DAYS_DEFAULT, activityCalendar, calendarOf, cellTitle, localDay, type Calendar } from './calendar';
import { createProjectActivity } from './project_activity';
import { allProjectsCaption, idleLegend } from './texts';

const ALL = 'all';
const WEEKDAYS: [number, string][] = [
  [1, 'Mon'],
  [3, 'Wed'],
  [5, 'Fri'],
];

/** Commits of one project inside the calendar's days. */
function commitsWithin(entry: ScanItem, start: number, today: number): number {
  let commits = 0;
  for (const [day, count] of entry.activityDays) if (day >= start && day <= today) commits += count;
  return commits;
}

/**
 * The grid's pieces name their week (`data-week`) and weekday (`data-row`);
 * the rules in overview.css give them their grid place and each week's entry
 * delay, so none of them has a style of its own: WebKit keeps memory for each
 * element drawn with its own style after the element is gone, and the
 * calendar has a few hundred cells each time the Overview shows. A week's
 * cells sit in one column of the grid's rows and fade in together: one
 * entrance per week, not one per cell, runs while the Overview slides in.
 */
export function CalendarCells({ calendar }: { calendar: Calendar }) {
  const label = `${countNoun(calendar.commits, 'commit')} on ${countNoun(calendar.activeDays, 'day')} with git activity in the last 12 months`;
  return (
    <div class="calendar-grid" role="img" aria-label={label} data-testid="calendar">
      {calendar.months.map((month) => (
        <span key={`m${month.column}`} class="cal-month" aria-hidden="true" data-week={month.column}>
          {month.label}
        </span>
      ))}
      {WEEKDAYS.map(([row, name]) => (
        <span key={name} class="cal-weekday" aria-hidden="true" data-row={row}>
          {name}
        </span>
      ))}
      {calendar.weeks.map((week, column) => (
        <span key={`w${column}`} class="cal-week" data-week={column}>
          {week.map((cell, row) =>
            cell === null ? null : <span key={cell.day} class="cal-cell" data-level={cell.level} title={cellTitle(cell)} data-row={row} />,
          )}
        </span>
      ))}
      {calendar.idleColumn !== null && <span class="calendar-idle" aria-hidden="true" data-week={calendar.idleColumn} />}
    </div>
  );
}

/** While a scan runs the calendar is built again at most this often. */
const SCANNING_REDRAW_MS = 250;

/** The grid is drawn again only for a new calendar. */
const CalendarGrid = memo(CalendarCells);

export function ActivityCard() {
  const list = ui_store.use((state) => state.lists.projects);
  const scanning = ui_store.use((state) => state.phase === 'discover' || state.phase === 'size');
  // The idle mark stands where the user's "stale after" puts it.
  const staleDays = ui_store.use((state) => state.settings?.thresholds.staleDays ?? STALE_DAYS_DEFAULT);
  const [chosen, setChosen] = useState<string>(ALL);
  const today = localDay(Date.now());
  // During a scan the projects are followed at a calmer pace than the batches arrive.
  const projects = useThrottled(list, scanning ? SCANNING_REDRAW_MS : 0);
  const offered = projects.slice(0, 6);
  const picked = chosen === ALL ? null : (offered.find((entry) => entry.id === chosen) ?? null);
  // Every project's days, followed at every update by the projects that changed: one edit of the
  // list at a time costs its own places only, where the edits of several updates cost the whole list.
  const follow = useMemo(createProjectActivity, []);
  const followed = useRef<readonly ScanItem[]>([]);
  const live = useMemo(() => {
    // The store's edits since the list followed last, when it knows them.
    const from = followed.current;
    const edits = ui_store.listEdits('projects', from);
    followed.current = list;
    return follow(list, today, edits === null ? null : { from, edits });
  }, [list, today]);
  // What the card shows is taken at the calmer pace of the projects it offers.
  const activity = useMemo(() => ({ ...live }), [projects, today]);
  // The grid is drawn again only when the days changed, not for projects sent again with the same days.
  const allDays = useMemo(() => calendarOf(activity.days, staleDays), [activity.changes, activity.days, staleDays]);
  const calendar = useMemo(() => (picked === null ? allDays : activityCalendar([picked.activityDays], today, staleDays)), [allDays, picked, today, staleDays]);
  const counts = { all: activity.projects, active: activity.active };

  let caption: ComponentChildren;
  if (picked === null) {
    caption = allProjectsCaption(calendar.commits, counts.active);
  } else if (picked.activityDays.length > 0) {
    caption = (
      <>
        <ShownName name={entryName(picked)} />
        {`: ${countNoun(calendar.commits, 'commit')} on ${countNoun(calendar.activeDays, 'day')} in the last 12 months.`}
      </>
    );
  } else {
    caption = (
      <>
        <ShownName name={entryName(picked)} />
        {`: no git history. Last worked on ${ageText(picked.lastActiveDays).toLowerCase()}.`}
      </>
    );
  }

  const choices = [
    {
      value: ALL,
      name: 'All projects',
      label: (
        <>
          <span class="choice-name">All projects</span>
          <span class="choice-meta num">{countNoun(counts.all, 'project')}</span>
        </>
      ),
    },
    ...offered.map((entry) => ({
      value: entry.id,
      name: labelName(entryName(entry)),
      label: (
        <>
          <span class="choice-name">
            <ShownName name={entryName(entry)} />
          </span>
          <span class="choice-meta num">
            {entry.activityDays.length > 0 ? countNoun(commitsWithin(entry, calendar.start, today), 'commit') : 'No git'} · {ageText(entry.lastActiveDays)}
          </span>
          <RiskIcon risk={entry.risk} size={13} />
        </>
      ),
    })),
  ];

  return (
    <Card class="activity-card">
      <CardHeader title="Activity" sub={<span data-testid="activity-caption">{caption}</span>} />
      <div class="activity">
        <div class="activity-calendar">
          <CalendarGrid calendar={calendar} />
          <div class="calendar-legend">
            {calendar.idleColumn !== null && (
              <span class="idle-legend" data-testid="idle-legend">
                <span class="idle-mark" aria-hidden="true" />
                {idleLegend(calendar.staleDays)}
              </span>
            )}
            <span class="heat-scale">
              Less
              {[0, 1, 2, 3, 4].map((level) => (
                <span key={level} class="cal-cell" data-level={level} aria-hidden="true" />
              ))}
              More
            </span>
          </div>
        </div>
        <RadioGroup label="Show the calendar of" value={chosen} onChange={setChosen} choices={choices} class="choice-list" testid="calendar-choices" />
      </div>
    </Card>
  );
}
