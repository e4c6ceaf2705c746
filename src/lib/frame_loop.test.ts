import { afterEach, describe, expect, it, vi } from 'vitest';
import { animate, runningAnimations } from './frame_loop';

describe('the one animation-frame loop', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('drives every run from one frame request and stops when none is left', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.spyOn(performance, 'now').mockReturnValue(1_000);
    const a: number[] = [];
    const b: number[] = [];
    const c: number[] = [];
    animate(100, (t) => a.push(t));
    animate(200, (t) => b.push(t));
    const cancel = animate(100, (t) => c.push(t));
    expect(frames).toHaveLength(1);
    cancel();
    frames.shift()?.(1_050);
    expect(a).toEqual([0.5]);
    expect(b).toEqual([0.25]);
    expect(frames).toHaveLength(1);
    frames.shift()?.(1_100);
    frames.shift()?.(1_300);
    expect(a).toEqual([0.5, 1]);
    expect(b).toEqual([0.25, 0.5, 1]);
    expect(c).toEqual([]);
    expect(frames).toHaveLength(0);
    expect(runningAnimations()).toBe(0);
  });
});
