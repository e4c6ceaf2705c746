// The page core that every page loads first:
//
//   bridge.ts       the window shell's bridge global and how it is detected
//   ipc.ts          the IPC client, native or mock, chosen once at load
//   client.ts       one method per command and event, exact argument names
//   commands.ts     the typed map of the thirty commands and three events
//   channel.ts      channels with in-order delivery
//   native/         the bridge's command and event facilities (loaded on demand)
//   platform.ts     the platform word and the words that follow from it
//   globals.ts      start-up globals of the window
//   format.ts       sizes, counts, ages, times
//   update_text.ts  update banner, status and notices
//   motion.ts       motion preference and duration tokens
//   frame_loop.ts   the one animation-frame loop of counting animations
//   ui/             risk chips and icons, check box, bars, dots, cards, mark, counting number
//   types.ts        the page's default settings and free-after hours

// The style sheet, in cascade order (built into one "app" sheet).
import '../styles/fonts.css';
import '../styles/tokens.css';
import '../styles/base.css';
import '../styles/intro.css';
import '../styles/components.css';

export * from './format';
export * from './globals';
export * from './ipc';
export * from './motion';
export * from './platform';
export * from './update_text';
export { errorText } from './channel';
export { useBreakpoint, useClock, useMinuteClock, useThrottled } from './hooks';
export { AnimatedNumber } from './ui/animated_number';
export { LogoMark } from './ui/logo';
export { ActivityDots, Card, CardHeader, Checkbox, SizeBar, showFullTitle, type CheckState } from './ui/pieces';
export { RiskChip, RiskIcon, riskWords } from './ui/risk';
