// A dial of ticks (the "can go" gauge and the "where it is" ring), coloured
// by `dialTicks`: a tick takes its segment's colour, the tick where two
// segments meet stays blank, and with nothing to show every tick is neutral.

import { dialTicks } from './ticks';

export interface DialSegment {
  bytes: number;
  colour: string;
  /** Drawn at 22% when false. */
  strong?: boolean;
}

export interface DialProps {
  /** Ticks; the stylesheet staggers the entry of the first 88. */
  count: number;
  segments: readonly DialSegment[];
  /** Degrees, counter-clockwise from the right; ticks run clockwise from here. */
  start: number;
  sweep: number;
  centre: [number, number];
  inner: number;
  outer: number;
  width: number;
  height: number;
  class?: string;
}

export function Dial({ count, segments, start, sweep, centre: [cx, cy], inner, outer, width, height, class: extra }: DialProps) {
  // No tick has a style of its own: its colour, weight and entry delay (a tick
  // per step) come from the rules for its attributes in overview.css. WebKit
  // keeps memory for each element drawn with its own style after it is gone,
  // and the dials have 160 ticks each time the Overview shows.
  const ticks = dialTicks(
    count,
    segments.map((segment) => segment.bytes),
  );
  return (
    <svg class={['dial', extra ?? ''].filter(Boolean).join(' ')} viewBox={`0 0 ${width} ${height}`} aria-hidden="true">
      {ticks.map((tick, index) => {
        if (tick === 'blank') return null;
        const angle = ((start - ((index + 0.5) * sweep) / count) * Math.PI) / 180;
        const cos = Math.cos(angle);
        const sin = Math.sin(angle);
        const segment = tick === 'neutral' ? null : segments[tick];
        return (
          <line
            key={index}
            class="dial-tick"
            data-tick={tick === 'neutral' ? 'neutral' : tick}
            data-colour={segment === null ? undefined : segment.colour.replace(/^--/, '')}
            x1={(cx + inner * cos).toFixed(2)}
            y1={(cy - inner * sin).toFixed(2)}
            x2={(cx + outer * cos).toFixed(2)}
            y2={(cy - outer * sin).toFixed(2)}
            data-weak={segment !== null && segment.strong === false ? '' : undefined}
            data-step={index}
          />
        );
      })}
    </svg>
  );
}
