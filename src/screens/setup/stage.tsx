// The setup's stage pieces: the vertical reel of stops, the result line,
// the treemap of the user's findings and the hour grid of the undo step.

import type { RefObject } from 'preact';
import { useMemo } from 'preact/hooks';
import { sizeText } from '../../lib/format';
import type { FreeAfter } from '../../lib/records';
import { ShownName, labelName, labelText } from '../../lib/ui/shown_name';
import { freeAfterHours } from '../../lib/types';
import {
  GRID_HOURS,
  HOUR_MARKS,
  MAP_H,
  MAP_W,
  hourGrid,
  isCompactTile,
  isLit,
  tileLabel,
  treemap,
  type MapData,
  type Piece,
  type Stop,
  type StepKey,
} from './setup_math';

/** Height of one stop on the reel, in pixels (the reel's type is 84/96). */
export const REEL_ROW = 96;

export interface ReelProps {
  reelRef: RefObject<HTMLDivElement | null>;
  stops: readonly Stop[];
  /** The reel's position in stops (fractional while dragging). */
  position: number;
  index: number;
  dragging: boolean;
  jump: boolean;
  label: string;
  valueText: string;
}

export function Reel({ reelRef, stops, position, index, dragging, jump, label, valueText }: ReelProps) {
  return (
    <div
      ref={reelRef}
      class="reel"
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-orientation="vertical"
      aria-valuemin={0}
      aria-valuemax={stops.length - 1}
      aria-valuenow={index}
      aria-valuetext={valueText}
      data-testid="reel"
    >
      <div
        class={dragging || jump ? 'reel-column is-still' : 'reel-column'}
        style={{ transform: `translateY(${-(position + 0.5) * REEL_ROW}px)` }}
        aria-hidden="true"
      >
        {stops.map((stop, i) => {
          const distance = Math.abs(i - position);
          return (
            <div
              key={stop.words}
              class={i === index ? 'reel-stop is-on' : 'reel-stop'}
              style={{ opacity: Math.max(0.12, 1 - distance * 0.42) }}
              data-index={i}
            >
              <span class={/^\d/.test(stop.n) ? 'reel-n num' : 'reel-n is-word'}>{stop.n}</span>
              {stop.unit !== '' && <span class="reel-unit">{stop.unit}</span>}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ResultLine({ pieces }: { pieces: readonly Piece[] }) {
  return (
    <p class="setup-result" data-testid="setup-result" aria-live="polite">
      {pieces.map((piece, i) => (piece.bold ? <strong key={i}>{piece.text}</strong> : <span key={i}>{piece.text}</span>))}
    </p>
  );
}

const legends: Record<Exclude<StepKey, 'undo'>, { lit: string; plain: string; kept?: string }> = {
  apps: { lit: 'Listed', plain: 'In use', kept: 'Never offered' },
  projects: { lit: 'Stale', plain: 'Active' },
  files: { lit: 'Listed', plain: 'Smaller' },
};

const notes: Record<Exclude<StepKey, 'undo'>, { counting: string; none: string }> = {
  apps: { counting: 'Counting your apps…', none: 'No apps found' },
  projects: { counting: 'Finding your projects…', none: 'No projects found' },
  files: { counting: 'Finding big files…', none: 'No big files found' },
};

function Legend({ items }: { items: { kind: string; label: string }[] }) {
  return (
    <ul class="setup-legend" data-testid="setup-legend">
      {items.map((item) => (
        <li key={item.kind} class="setup-legend-item">
          <span class={`setup-swatch is-${item.kind}`} aria-hidden="true" />
          {item.label}
        </li>
      ))}
    </ul>
  );
}

export function MapView({ step, data, stop }: { step: Exclude<StepKey, 'undo'>; data: MapData; stop: Stop }) {
  const tiles = useMemo(() => treemap([...data.items].sort((a, b) => b.bytes - a.bytes)), [data]);
  if (data.items.length === 0)
    return (
      <div class="setup-map is-empty" data-testid="setup-map">
        <p class="setup-map-note" data-testid="setup-map-note">
          {data.state === 'counting' ? notes[step].counting : notes[step].none}
        </p>
      </div>
    );
  const legend = legends[step];
  return (
    <div class="setup-map-wrap">
      <div class="setup-map" data-testid="setup-map">
        {tiles.map((tile) => {
          const { item } = tile;
          const state = item.kept ? 'kept' : isLit(item, stop) ? 'lit' : 'plain';
          const label = tileLabel(tile.w, tile.h);
          return (
            <div
              key={item.id}
              class={`setup-tile is-${state}${isCompactTile(tile.w) ? ' is-compact' : ''}`}
              data-state={state}
              title={`${labelName(item.name)}\n${labelText(item.sub)}`}
              style={{
                left: `${(tile.x / MAP_W) * 100}%`,
                top: `${(tile.y / MAP_H) * 100}%`,
                width: `${(tile.w / MAP_W) * 100}%`,
                height: `${(tile.h / MAP_H) * 100}%`,
              }}
            >
              {label !== 'none' && (
                <span class="setup-tile-name">
                  <ShownName name={item.name} />
                </span>
              )}
              {label === 'both' && <span class="setup-tile-size num">{sizeText(item.bytes)}</span>}
            </div>
          );
        })}
      </div>
      <Legend
        items={[
          { kind: 'lit', label: legend.lit },
          { kind: 'plain', label: legend.plain },
          ...(legend.kept === undefined ? [] : [{ kind: 'kept', label: legend.kept }]),
        ]}
      />
    </div>
  );
}

export function HourGridView({ now, stop }: { now: number; stop: Stop }) {
  const grid = hourGrid(now, freeAfterHours[stop.value as FreeAfter]);
  return (
    <div class="setup-map-wrap">
      <div class="hour-grid" data-testid="hour-grid">
        <div class="hour-marks" aria-hidden="true">
          {HOUR_MARKS.map((mark) => (
            <span key={mark.hour} class="hour-mark" style={{ left: `${(mark.hour / GRID_HOURS) * 100}%` }}>
              {mark.label}
            </span>
          ))}
        </div>
        {grid.days.map((day, row) => (
          <div key={row} class="hour-row">
            <span class="hour-day">{day}</span>
            <div class="hour-cells">
              {Array.from({ length: GRID_HOURS }, (_, hour) => {
                const cell = row * GRID_HOURS + hour;
                const lit = grid.lit.has(cell);
                return (
                  <span
                    key={hour}
                    class={['hour-cell', lit ? 'is-lit' : '', cell === grid.now ? 'is-now' : ''].filter(Boolean).join(' ')}
                    data-cell={cell}
                  />
                );
              })}
            </div>
          </div>
        ))}
      </div>
      <Legend items={[{ kind: 'lit', label: 'Undo works' }]} />
    </div>
  );
}
