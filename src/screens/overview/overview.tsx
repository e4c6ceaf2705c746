// The Overview: how much can go, where it is, and what to do next. Two
// columns from the wide breakpoint, one below it. Everything is drawn from
// the store; the only own state is the chosen calendar project.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { useBreakpoint } from '../../lib/app';
import { cssDurationMs } from '../../lib/motion';
import { ActivityCard } from './activity';
import { BiggestWinsCard, CanGoCard, EngineCards, RiskCountsCard, StepsCard, WhereCard } from './cards';
import { LoginNoticeCard, UpdateBannerCard } from './notices';
import './overview.css';

/** Entrance animations that only say where they start from: once ended, their element looks as it does without them. */
const ENTRANCES = new Set(['fade-in', 'rise']);

/**
 * Lets an ended entrance go. Held at its end (fill "both"), each of the
 * calendar's and gauges' hundreds would have its style worked out again at
 * every frame while any other animation runs (the scan's). The element is
 * marked and its style drops the animation (overview.css): cancelling each
 * animation through the animations API instead leaves WebKit holding memory
 * for every one of them after the Overview is gone.
 */
function settleEntrance(event: AnimationEvent) {
  if (!ENTRANCES.has(event.animationName)) return;
  (event.target as Element).setAttribute('data-settled', '');
}

/**
 * Cards rise in one after the other, except after the layout switched while
 * shown. Each slot's delay is a plain time: a style variable declared in each
 * slot's own style is memory WebKit keeps after the Overview is gone.
 */
function Staggered({ children, animate }: { children: ComponentChildren[]; animate: boolean }) {
  const stagger = cssDurationMs('--stagger');
  return (
    <>
      {children.map((child, index) => (
        <div key={index} class={animate ? 'ov-slot rise' : 'ov-slot'} style={animate ? `animation-delay:${stagger * index}ms` : undefined}>
          {child}
        </div>
      ))}
    </>
  );
}

export function Overview() {
  const wide = useBreakpoint('--bp-wide');
  const [animate, setAnimate] = useState(true);
  const first = useRef(wide);
  useEffect(() => {
    if (wide !== first.current) setAnimate(false);
  }, [wide]);

  return (
    <div class="overview scroll" data-testid="screen-overview" onAnimationEnd={settleEntrance}>
      <h1 class="visually-hidden">Overview</h1>
      {wide ? (
        <div class="ov-columns">
          <div class="ov-column">
            <Staggered animate={animate}>
              {[<LoginNoticeCard />, <UpdateBannerCard />, <StepsCard />, <RiskCountsCard />, <BiggestWinsCard />, <ActivityCard />]}
            </Staggered>
          </div>
          <div class="ov-column">
            <Staggered animate={animate}>{[<CanGoCard />, <EngineCards />, <WhereCard />]}</Staggered>
          </div>
        </div>
      ) : (
        <div class="ov-column">
          <Staggered animate={animate}>
            {[
              <LoginNoticeCard />,
              <UpdateBannerCard />,
              <CanGoCard />,
              <StepsCard />,
              <RiskCountsCard />,
              <EngineCards />,
              <BiggestWinsCard />,
              <ActivityCard />,
              <WhereCard />,
            ]}
          </Staggered>
        </div>
      )}
    </div>
  );
}
