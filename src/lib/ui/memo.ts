// A component that renders again only when one of its props changed
// (compared with Object.is). Hooks and signals inside it work as usual.

import { Component, h, type ComponentType, type VNode } from 'preact';

export function memo<P extends object>(Inner: ComponentType<P>): ComponentType<P> {
  class Memo extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      const before = this.props as Record<string, unknown>;
      const after = next as Record<string, unknown>;
      for (const key in after) if (key !== 'children' && !Object.is(before[key], after[key])) return true;
      for (const key in before) if (!(key in after)) return true;
      return false;
    }
    override render(props: P): VNode {
      return h(Inner as ComponentType<object>, props as object);
    }
  }
  return Memo as unknown as ComponentType<P>;
}
