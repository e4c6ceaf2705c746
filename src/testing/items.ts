// Builders of findings for the page's unit tests.

import type { Checkout, Risk, ScanItem, ScanSubItem } from '../lib/records';

export function subItem(id: string, bytes: number, risk: Risk = 'safe', reasons: string[] = []): ScanSubItem {
  return { id, path: `/home/dev/${id}`, bytes, risk, reasons, restore: null };
}

/** An entry whose bytes are its items' sum; its risk the lowest of its items unless given. */
export function finding(id: string, items: ScanSubItem[] = [subItem(`${id}/a`, 100)], extra: Partial<ScanItem> = {}): ScanItem {
  const order: Risk[] = ['safe', 'your_call', 'careful'];
  const risk = order.find((level) => items.some((item) => item.risk === level)) ?? 'protected';
  return {
    id,
    engine: 'projects',
    name: id,
    path: `/home/dev/${id}`,
    stacks: [],
    lastActiveDays: null,
    activity: [],
    activityDays: [],
    bytes: items.reduce((sum, item) => sum + item.bytes, 0),
    risk,
    reasons: [],
    items,
    stack: null,
    icon: null,
    checkout: null,
    ...extra,
  };
}

/** A checkout of repository `repo`: the main one unless `branch` names a linked worktree. */
export function checkout(repo: string, branch: string | null = 'main', linked = false): Checkout {
  return { repo, repoPath: `/home/dev/${repo}`, repoName: repo, branch, linked };
}
