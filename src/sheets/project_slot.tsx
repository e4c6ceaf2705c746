// The frame's place for the project sheet: its module is loaded the first
// time the store's `aboutId` is set, and the sheet stays mounted from then on
// (it shows itself while `aboutId` names a project it can describe).

import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ui_store } from '../store/ghost';

export function ProjectSheetSlot() {
  const asked = ui_store.use((state) => state.aboutId !== null);
  const [Sheet, setSheet] = useState<ComponentType | null>(null);
  useEffect(() => {
    if (!asked || Sheet !== null) return;
    void import('./project_sheet').then((module) => setSheet(() => module.ProjectSheet));
  }, [asked]);
  return Sheet === null ? null : <Sheet />;
}
