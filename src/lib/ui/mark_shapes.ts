// The product mark's shapes. The launch intro in index.html draws the same
// paths inline, so that the mark is on screen before any script runs.

export const MARK_VIEWBOX = '262 244 500 500';
export const MARK_SWEEPS = [
  'M551.9 267.5A230 230 0 0 1 728.1 572.7A300 300 0 0 0 551.9 267.5Z',
  'M688.2 641.8A230 230 0 0 1 335.8 641.8A300 300 0 0 0 688.2 641.8Z',
  'M295.9 572.7A230 230 0 0 1 472.1 267.5A300 300 0 0 0 295.9 572.7Z',
];
export const MARK_PEAK = 'M512 352L606 566Q512 522 418 566Z';
