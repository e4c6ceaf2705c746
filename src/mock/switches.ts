// The browser mock's URL switches (query parameters of the page address).

import { rowsSwitch } from '../lib/prefs';

export type StateFlag = 'worktrees' | 'scanning' | 'raised' | 'checking' | 'undo' | 'journal' | 'blocked';

export interface MockSwitches {
  state: Set<StateFlag>;
  setup: boolean;
  motion: string | null;
  rows: number;
  tray: string;
  /** The desktop shows no tray icons ("notray"). */
  noTray: boolean;
  update: string;
  login: string | null;
  reports: string;
  history: string | null;
  feedback: string | null;
  server: string | null;
  real: boolean;
  shot: boolean;
}

export function readSwitches(search: string): MockSwitches {
  const params = new URLSearchParams(search);
  const flags = (params.get('state') ?? '')
    .split(',')
    .map((flag) => flag.trim())
    .filter((flag): flag is StateFlag =>
      ['worktrees', 'scanning', 'raised', 'checking', 'undo', 'journal', 'blocked'].includes(flag),
    );
  return {
    state: new Set(flags),
    setup: params.get('setup') === '1',
    motion: params.get('motion'),
    rows: rowsSwitch(search),
    tray: params.get('tray') ?? 'fresh',
    noTray: params.has('notray'),
    update: params.get('update') ?? 'current',
    login: params.get('login'),
    reports: params.get('reports') ?? 'on',
    history: params.get('history'),
    feedback: params.get('feedback'),
    server: params.get('server'),
    real: params.has('real'),
    shot: params.has('shot'),
  };
}
