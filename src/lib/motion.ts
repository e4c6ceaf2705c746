// The motion preference: the setting's word, the operating system's own wish,
// the document root's "data-motion" attribute that the style sheet reads, and
// duration tokens read back from the style sheet.

import { useEffect, useState } from 'preact/hooks';
import type { Motion } from './records';

const REDUCE_QUERY = '(prefers-reduced-motion: reduce)';
const listeners = new Set<() => void>();
const durations = new Map<string, number>();
let mediaWatched = false;

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

function media(): MediaQueryList | null {
  return typeof window === 'undefined' || typeof window.matchMedia !== 'function' ? null : window.matchMedia(REDUCE_QUERY);
}

function notify(): void {
  durations.clear();
  for (const listener of [...listeners]) listener();
}

function watchMedia(): void {
  if (mediaWatched) return;
  mediaWatched = true;
  media()?.addEventListener('change', notify);
}

export function normaliseMotion(word: unknown): Motion {
  return word === 'full' || word === 'reduced' ? word : 'system';
}

/** The operating system asks for reduced motion. */
export function systemReducedMotion(): boolean {
  return media()?.matches ?? false;
}

export function effectiveMotion(word: Motion, systemReduced: boolean = systemReducedMotion()): 'full' | 'reduced' {
  if (word === 'system') return systemReduced ? 'reduced' : 'full';
  return word;
}

/** The root's motion attribute, with the system's wish for "system" and unknown words. */
export function motionReduced(): boolean {
  return effectiveMotion(normaliseMotion(root()?.getAttribute('data-motion'))) === 'reduced';
}

export function setMotion(word: Motion): void {
  const element = root();
  if (element === null || element.getAttribute('data-motion') === word) return;
  element.setAttribute('data-motion', word);
  notify();
}

export function subscribeMotion(listener: () => void): () => void {
  watchMedia();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** A duration token of the root in milliseconds ("150ms", "1.1s"); 0 when unreadable. Cached. */
export function cssDurationMs(name: string): number {
  watchMedia();
  const cached = durations.get(name);
  if (cached !== undefined) return cached;
  const element = root();
  const text = element === null ? '' : getComputedStyle(element).getPropertyValue(name).trim();
  const value = parseFloat(text);
  const ms = Number.isFinite(value) ? (text.endsWith('ms') ? value : value * 1000) : 0;
  durations.set(name, ms);
  return ms;
}

function useMotionValue(read: () => boolean): boolean {
  const [value, setValue] = useState(read);
  useEffect(() => subscribeMotion(() => setValue(read())), []);
  return value;
}

export const useMotionReduced = (): boolean => useMotionValue(motionReduced);
export const useSystemReducedMotion = (): boolean => useMotionValue(systemReducedMotion);
