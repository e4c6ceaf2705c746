// How long the page's unit tests wait for a condition (vi.waitFor). A wait
// ends as soon as its condition holds; what the tests wait for (a few promise
// turns) takes milliseconds alone. Half a minute is room for a machine many
// times slower, and stays below a test's own limit (vite.config.ts), so a
// condition that never comes fails with its wait's last error.
export const UNTIL = { timeout: 30_000 } as const;
