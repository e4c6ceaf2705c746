// Exit ghost: a copy of an element that is about to leave the page fades out
// where the element was, so a disappearing row or card does not just vanish.

import { cssDurationMs, motionReduced } from '../lib/motion';

function overflows(element: Element): boolean {
  if (!(element instanceof HTMLElement)) return false;
  const overflowY = getComputedStyle(element).overflowY;
  return (overflowY === 'auto' || overflowY === 'scroll') && element.scrollHeight > element.clientHeight;
}

/** A copy of what shows of `node`: in an overflowing scroller only the children above its visible bottom. */
export function cloneVisible(node: Node): Node {
  if (!(node instanceof Element) || !overflows(node)) return node.cloneNode(true);
  const copy = node.cloneNode(false) as Element;
  const bottom = node.getBoundingClientRect().bottom;
  for (const child of node.childNodes) {
    if (!(child instanceof Element)) {
      copy.appendChild(child.cloneNode(true));
      continue;
    }
    const box = child.getBoundingClientRect();
    if (box.top >= bottom) continue;
    copy.appendChild(box.bottom > bottom ? cloneVisible(child) : child.cloneNode(true));
  }
  return copy;
}

export function ghostOut(element: Element, { whenGone = false }: { whenGone?: boolean } = {}): void {
  if (!element.isConnected || motionReduced()) return;
  const duration = cssDurationMs('--dur-fast');
  if (duration <= 0) return;
  const parent = element.parentNode;
  const next = element.nextSibling;
  if (parent === null) return;
  const ghost = cloneVisible(element) as HTMLElement;
  ghost.classList.add('is-ghost');
  ghost.inert = true;
  ghost.setAttribute('aria-hidden', 'true');
  ghost.removeAttribute('id');
  ghost.removeAttribute('data-state');
  const scrollTop = element instanceof HTMLElement ? element.scrollTop : 0;

  const insert = () => {
    if (next !== null && next.parentNode === parent) parent.insertBefore(ghost, next);
    else parent.appendChild(ghost);
    if (scrollTop > 0) ghost.scrollTop = scrollTop;
    let timer = 0;
    const done = () => {
      clearTimeout(timer);
      ghost.remove();
    };
    ghost.addEventListener('animationend', (event) => {
      if (event.target === ghost) done();
    });
    timer = window.setTimeout(done, duration + 80);
  };

  if (!whenGone) insert();
  else
    setTimeout(() => {
      if (!element.isConnected) insert();
    }, 0);
}
