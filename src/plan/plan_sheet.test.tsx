import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Plan, PlanProgress } from '../lib/records';
import { finding, subItem } from '../testing/items';
import { UNTIL } from '../testing/waits';

// The introduction walks the whole plan; its calls are counted.
vi.mock('./plan_rows', async (original) => {
  const real = await original<typeof import('./plan_rows')>();
  return { ...real, introTexts: vi.fn(real.introTexts) };
});

// The core's plan builds, answered by the test.
const builds: { ids: string[]; progress: (message: PlanProgress) => void; answer: (plan: Plan) => void }[] = [];
vi.mock('../lib/ipc', async (original) => {
  const real = await original<typeof import('../lib/ipc')>();
  const client = {
    planBuild: (ids: string[], progress: (message: PlanProgress) => void) => new Promise<Plan>((answer) => builds.push({ ids, progress, answer })),
    historyList: () => Promise.resolve([]),
  };
  return { ...real, ipc: Promise.resolve(client) };
});

const { introTexts } = await import('./plan_rows');
const { PlanSheet, planStager } = await import('./plan_sheet');
const { ui_store } = await import('../store/ghost');

const calls = () => vi.mocked(introTexts).mock.calls.length;
const introText = () => document.querySelector('[data-testid=plan-intro]')?.textContent ?? '';

let root: HTMLElement;

beforeAll(() => {
  document.body.innerHTML = '<main id="content" tabindex="-1"></main><div id="root"></div>';
  root = document.getElementById('root') as HTMLElement;
  const items = Array.from({ length: 40 }, (_, index) => subItem(`shop/item${index}`, 1_000_000 + index));
  ui_store.hydrate({ entries: [finding('shop', items)], disk: null, updatedAtMs: 1, sample: false }, true);
});

afterAll(() => {
  act(() => render(null, root));
});

describe('PlanSheet', () => {
  it('walks the plan for its introduction once per change of the plan or the selection, not on every render', async () => {
    act(() => render(<PlanSheet />, root));
    await act(async () => ui_store.set({ planOpen: true }));
    await vi.waitFor(() => expect(builds).toHaveLength(1), UNTIL);
    expect(introText()).toMatch(/Moves 40(\.0)? MB from 1 place/);
    const drafted = calls();
    expect(drafted).toBe(1);

    // Every progress message of the check draws the sheet again; the introduction stays as it was.
    const [build] = builds;
    for (let checked = 8; checked <= 40; checked += 8) await act(async () => build.progress({ checked, total: 40, inside: 0 }));
    expect(document.querySelector('[data-testid=plan-sub]')?.textContent).toContain('checking: 40 of 40');
    expect(calls()).toBe(drafted);

    // The checked plan is new rows: one walk.
    const rows = build.ids.map((id) => ({ ...subItem(id, 1_000_000), project: 'shop', isDir: true, inside: 3 }));
    await act(async () => build.answer({ id: 7, hash: 'h', items: rows, blocked: [], totalBytes: 40_000_000, needsTyped: false }));
    await vi.waitFor(() => expect(planStager.state.get().stage).toMatchObject({ kind: 'review', draft: false }), UNTIL);
    expect(calls()).toBe(drafted + 1);

    // Typing and other renders leave it alone.
    await act(async () => planStager.setTyped('x'));
    await act(async () => ui_store.set({ historyPulse: 1 }));
    expect(calls()).toBe(drafted + 1);

    // One tick changes the selection: one walk, and the text follows it.
    await act(async () => planStager.tick(['shop/item0'], false));
    expect(calls()).toBe(drafted + 2);
    expect(introText()).toMatch(/Moves 39(\.0)? MB from 1 place/);
  });
});
