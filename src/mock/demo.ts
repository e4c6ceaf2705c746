// Demo data of the browser mock: generated projects (seed 42), fixed caches,
// system items, applications and big files, history, scan records, rules.

import type {
  JournalEntry,
  Risk,
  RuleRow,
  ScanItem,
  ScanRecord,
  ScanSubItem,
  StackInfo,
  Trigger,
} from '../lib/records';
import { DemoRng } from './rng';

export const HOME = '/Users/demo';
export const APP_IDENTIFIER = 'app.kestu.desktop';
export const DATA_DIR = `~/Library/Application Support/${APP_IDENTIFIER}`;
export const LINUX_DATA_DIR = `~/.local/share/${APP_IDENTIFIER}`;
export const DEMO_SEED = 42;
export const BASE_PROJECTS = 36;
const MB = 1_000_000;
const GB = 1_000_000_000;
const DAY = 86_400_000;
const HOUR = 3_600_000;

interface PartTemplate {
  folder: string;
  min: number;
  max: number;
  reason: string;
  restore: string | null;
}

interface StackTemplate {
  names: string[];
  stacks: string[];
  parts: PartTemplate[];
}

const TEMPLATES: StackTemplate[] = [
  {
    names: ['billing-portal', 'crm-admin', 'shop-api', 'invoice-hub'],
    stacks: ['PHP 8.3', 'Laravel 11', 'Vite 5'],
    parts: [
      { folder: 'vendor', min: 80, max: 420, reason: 'Composer packages, installed again from composer.lock', restore: 'composer install' },
      { folder: 'node_modules', min: 150, max: 900, reason: 'npm packages, installed again from package-lock.json', restore: 'npm install' },
      { folder: 'public/build', min: 5, max: 60, reason: 'Vite build output', restore: 'npm run build' },
    ],
  },
  {
    names: ['marketing-site', 'docs-next', 'dashboard-web', 'storefront'],
    stacks: ['Next.js 15', 'React 19', 'pnpm 9'],
    parts: [
      { folder: 'node_modules', min: 300, max: 1400, reason: 'pnpm packages, installed again from pnpm-lock.yaml', restore: 'pnpm install' },
      { folder: '.next', min: 100, max: 900, reason: 'Next.js build cache', restore: 'pnpm build' },
    ],
  },
  {
    names: ['design-system', 'admin-ui', 'todo-react', 'portfolio'],
    stacks: ['React 19', 'Vite 6', 'npm'],
    parts: [
      { folder: 'node_modules', min: 200, max: 800, reason: 'npm packages, installed again from package-lock.json', restore: 'npm install' },
      { folder: 'dist', min: 2, max: 40, reason: 'Build output', restore: 'npm run build' },
    ],
  },
  {
    names: ['ripdedupe', 'tiny-http', 'wasm-game', 'cli-notes'],
    stacks: ['Rust 1.82', 'Cargo'],
    parts: [{ folder: 'target', min: 400, max: 6000, reason: 'Cargo build output', restore: 'cargo build' }],
  },
  {
    names: ['ml-playground', 'scraper', 'fastapi-svc', 'notebooks'],
    stacks: ['Python 3.12', 'uv'],
    parts: [
      { folder: '.venv', min: 150, max: 1800, reason: 'Virtual environment, made again from uv.lock', restore: 'uv sync' },
      { folder: '.pytest_cache', min: 1, max: 30, reason: 'Test cache', restore: null },
    ],
  },
  {
    names: ['WeatherKitDemo', 'PhotoSorter', 'HabitTrack', 'ScanPal'],
    stacks: ['Swift 6', 'Xcode 16', 'CocoaPods'],
    parts: [
      { folder: 'Pods', min: 100, max: 900, reason: 'CocoaPods dependencies, installed again from Podfile.lock', restore: 'pod install' },
      { folder: 'build', min: 200, max: 2500, reason: 'Xcode build folder', restore: null },
    ],
  },
  {
    names: ['android-wallet', 'fitness-app', 'chat-android', 'kiosk'],
    stacks: ['Kotlin 2.0', 'Gradle 8'],
    parts: [
      { folder: 'app/build', min: 150, max: 1500, reason: 'Gradle build output', restore: './gradlew assemble' },
      { folder: '.gradle', min: 40, max: 400, reason: 'Gradle project cache', restore: null },
    ],
  },
  {
    names: ['flutter-shop', 'recipes_app', 'meditate', 'travel_log'],
    stacks: ['Flutter 3.24', 'Dart 3.5'],
    parts: [
      { folder: 'build', min: 200, max: 1800, reason: 'Flutter build output', restore: 'flutter build' },
      { folder: '.dart_tool', min: 30, max: 300, reason: 'Dart tool cache', restore: 'flutter pub get' },
    ],
  },
  {
    names: ['inventory-api', 'blazor-admin', 'game-server', 'reporting'],
    stacks: ['.NET 8', 'C# 12'],
    parts: [
      { folder: 'bin', min: 60, max: 600, reason: '.NET build output', restore: 'dotnet build' },
      { folder: 'obj', min: 40, max: 400, reason: 'Restore and build state', restore: 'dotnet restore' },
    ],
  },
];

const subItem = (path: string, bytes: number, risk: Risk, reasons: string[], restore: string | null): ScanSubItem => ({
  id: path,
  path,
  bytes,
  risk,
  reasons,
  restore,
});

const sum = (items: ScanSubItem[]) => items.reduce((total, item) => total + item.bytes, 0);

function entry(fields: Partial<ScanItem> & Pick<ScanItem, 'engine' | 'name' | 'path' | 'risk' | 'items'>): ScanItem {
  return {
    stacks: [],
    lastActiveDays: null,
    activity: [],
    activityDays: [],
    reasons: [],
    stack: null,
    icon: null,
    checkout: null,
    ...fields,
    id: `${fields.engine}:${fields.path}`,
    bytes: sum(fields.items),
  };
}

/** The demo projects: 36 plus `extra`, from the nine stack templates. */
export function demoProjects(extra = 0, now: number = Date.now()): ScanItem[] {
  const rng = new DemoRng(DEMO_SEED);
  const today = Math.floor(now / DAY);
  const used = new Map<string, number>();
  const projects: ScanItem[] = [];
  for (let index = 0; index < BASE_PROJECTS + extra; index++) {
    const template = TEMPLATES[index % TEMPLATES.length];
    const base = rng.pick(template.names);
    const seen = used.get(base) ?? 0;
    used.set(base, seen + 1);
    const name = seen === 0 ? base : `${base}-${seen + 1}`;
    const path = `${HOME}/Developer/${name}`;
    const recent = rng.chance(25);
    const risk: Risk = recent ? 'your_call' : 'safe';
    const idle = recent ? rng.between(0, 29) : rng.between(31, 420);
    const items = template.parts.map((part) =>
      subItem(`${path}/${part.folder}`, rng.between(part.min, part.max) * MB + rng.between(0, MB), risk, [
        part.reason,
        recent ? `Worked on ${idle === 0 ? 'today' : `${idle} days ago`}` : `No commits for ${idle} days`,
      ], part.restore),
    );
    if (rng.chance(12)) {
      items.push(subItem(`${path}/data/cache`, rng.between(20, 400) * MB, 'careful', ['Written by the app at run time', 'Not rebuilt by any tool'], null));
    }
    if (rng.chance(10)) {
      items.push(subItem(`${path}/fixtures`, rng.between(5, 120) * MB, 'protected', ['Tracked in git'], null));
    }
    const activeMonths = recent ? rng.between(6, 13) : rng.between(0, 5);
    const activity = Array.from({ length: 12 }, (_, month) => (12 - month <= activeMonths ? rng.between(1, 4) : 0));
    const activityDays: [number, number][] = [];
    for (let day = 365; day >= 0; day -= rng.between(3, 19)) {
      if (day >= idle) activityDays.push([today - day, rng.between(1, 12)]);
    }
    const stack: StackInfo = {
      summary: template.stacks.join(' · '),
      items: template.stacks.map((stackName, position) => ({
        name: stackName.replace(/ [\d.]+$/, ''),
        version: /([\d.]+)$/.exec(stackName)?.[1] ?? null,
        kind: position === 0 ? 'language' : 'library',
        evidence: `${template.parts[0].folder} and the project's manifest`,
      })),
    };
    projects.push(
      entry({
        engine: 'projects',
        name,
        path,
        risk,
        items,
        stacks: template.stacks,
        lastActiveDays: idle,
        activity,
        activityDays,
        reasons: [recent ? 'Worked on recently' : `Idle for ${idle} days`],
        stack,
        checkout: { repo: `${path}/.git`, repoPath: path, repoName: name, branch: 'main', linked: false },
      }),
    );
  }
  return projects;
}

/** Three linked work trees of demo repositories. */
export function demoWorktrees(projects: ScanItem[]): ScanItem[] {
  return projects.slice(0, 3).map((project, index) => {
    const path = `${project.path}-wt-${index + 1}`;
    return entry({
      ...project,
      name: `${project.name} (feature-${index + 1})`,
      path,
      items: project.items
        .filter((item) => item.risk !== 'protected')
        .map((item) => ({ ...item, id: item.id.replace(project.path, path), path: item.path.replace(project.path, path) })),
      checkout: { ...(project.checkout as NonNullable<ScanItem['checkout']>), repoPath: path, branch: `feature-${index + 1}`, linked: true },
    });
  });
}

/** One fixed entry; `extra.id` replaces the id made from the path (applications carry the native side's ids). */
const one = (engine: ScanItem['engine'], name: string, path: string, bytes: number, risk: Risk, reasons: string[], extra: Partial<ScanItem> = {}, itemId?: string): ScanItem => {
  const made = entry({ engine, name, path, risk, reasons, items: [{ ...subItem(path, bytes, risk, reasons, null), id: itemId ?? path }], ...extra });
  return extra.id === undefined ? made : { ...made, id: extra.id };
};

/** Caches, system items, applications and big files. */
export function demoFixed(): ScanItem[] {
  const lib = `${HOME}/Library`;
  return [
    one('caches', 'npm cache', `${HOME}/.npm/_cacache`, 2.4 * GB, 'safe', ['npm downloads these again when needed']),
    one('caches', 'pnpm store', `${lib}/pnpm/store`, 6.1 * GB, 'safe', ['pnpm fills it again on the next install']),
    one('caches', 'Homebrew downloads', `${lib}/Caches/Homebrew`, 3.2 * GB, 'safe', ['brew cleanup removes old downloads'], {}, 'cmd:homebrew-cleanup'),
    one('caches', 'Cargo registry', `${HOME}/.cargo/registry`, 1.9 * GB, 'safe', ['Cargo downloads crates again when needed']),
    one('caches', 'pip cache', `${lib}/Caches/pip`, 0.8 * GB, 'safe', ['pip downloads wheels again when needed']),
    one('caches', 'Gradle caches', `${HOME}/.gradle/caches`, 4.4 * GB, 'your_call', ['Offline builds need it', 'Gradle downloads it again']),
    one('caches', 'CocoaPods cache', `${lib}/Caches/CocoaPods`, 1.1 * GB, 'safe', ['pod install fills it again']),
    one('caches', 'Xcode DerivedData', `${lib}/Developer/Xcode/DerivedData`, 12.3 * GB, 'safe', ['Xcode rebuilds it on the next build']),
    one('system', 'iOS 17.5 simulator runtime', '/Library/Developer/CoreSimulator/Volumes/iOS_21F79', 7.9 * GB, 'your_call', ['No simulator device uses it']),
    entry({
      engine: 'system',
      name: 'Simulator devices',
      path: `${lib}/Developer/CoreSimulator/Devices`,
      risk: 'safe',
      reasons: ['Devices of runtimes that are gone'],
      items: [
        subItem(`${lib}/Developer/CoreSimulator/Devices/3F2A`, 1.4 * GB, 'safe', ['iPhone 14 (iOS 16.4): runtime is gone'], null),
        subItem(`${lib}/Developer/CoreSimulator/Devices/9B1C`, 0.7 * GB, 'safe', ['iPad Air (iOS 16.4): runtime is gone'], null),
        subItem(`${lib}/Developer/CoreSimulator/Devices/C4D0`, 2.3 * GB, 'your_call', ['iPhone 15 Pro (iOS 17.5): not booted for 90 days'], null),
      ],
    }),
    one('system', 'Pixel 7 (API 34) virtual device', `${HOME}/.android/avd/Pixel_7_API_34.avd`, 9.6 * GB, 'your_call', ['Not started for 75 days']),
    one('system', 'Docker disk image', `${lib}/Containers/com.docker.docker/Data/vms/0/data/Docker.raw`, 32 * GB, 'careful', ['Holds every image, container and volume', 'Docker makes an empty one again']),
    one('apps', 'Spotify cache', `${lib}/Caches/com.spotify.client`, 1.2 * GB, 'safe', ['Streaming cache, filled again while you listen']),
    one('apps', 'Slack cache', `${lib}/Application Support/Slack/Cache`, 0.6 * GB, 'safe', ['Slack downloads it again']),
    one('apps', 'Blender', '/Applications/Blender.app', 1.4 * GB, 'your_call', ['Not opened for 214 days'], { icon: '/Applications/Blender.app', id: 'apps:app:blender', lastActiveDays: 214 }),
    one('apps', 'Android Studio', '/Applications/Android Studio.app', 2.8 * GB, 'your_call', ['Not opened for 120 days'], { icon: '/Applications/Android Studio.app', id: 'apps:app:android-studio', lastActiveDays: 120 }),
    one('apps', 'Xcode', '/Applications/Xcode.app', 11.7 * GB, 'protected', ['Running now'], { icon: '/Applications/Xcode.app' }),
    one('apps', 'Figma', '/Applications/Figma.app', 0.5 * GB, 'protected', ['Opened 2 days ago'], { icon: '/Applications/Figma.app', id: 'apps:in-use:figma', lastActiveDays: 2 }),
    one('apps', 'Safari', '/Applications/Safari.app', 0.1 * GB, 'protected', ["Apple's own app: never offered"], { icon: '/Applications/Safari.app', id: 'apps:kept:safari' }),
    one('files', 'ubuntu-24.04-desktop-amd64.iso', `${HOME}/Downloads/ubuntu-24.04-desktop-amd64.iso`, 6.1 * GB, 'your_call', ['Not opened for 140 days']),
    one('files', 'Xcode_15.4.xip', `${HOME}/Downloads/Xcode_15.4.xip`, 3.4 * GB, 'your_call', ['Not opened for 96 days']),
    one('files', 'screen-recording-demo.mov', `${HOME}/Desktop/screen-recording-demo.mov`, 2.2 * GB, 'your_call', ['Not opened for 180 days'], { icon: `${HOME}/Desktop/screen-recording-demo.mov` }),
  ];
}

/** The whole demo list of one scan. */
export function demoList(extraRows: number, worktrees: boolean, now: number = Date.now()): ScanItem[] {
  const projects = demoProjects(extraRows, now);
  return [...projects, ...(worktrees ? demoWorktrees(projects) : []), ...demoFixed()];
}

/** Sizes varied by up to 3% per scan, seeded by the scan id. */
export function varySizes(list: ScanItem[], scanId: number): ScanItem[] {
  const rng = new DemoRng(scanId);
  return list.map((item) => {
    const items = item.items.map((part) => ({ ...part, bytes: Math.round(part.bytes * (1 + (rng.between(0, 61) - 30) / 1000)) }));
    return { ...item, items, bytes: sum(items) };
  });
}

export const withSizes = (item: ScanItem): ScanItem => ({ ...item, bytes: sum(item.items) });

/** Two earlier cleans (30 and 80 hours ago), their items still in the quarantine. */
export function demoHistory(projects: ScanItem[], now: number): JournalEntry[] {
  const item = (project: ScanItem, folder: string, bytes: number) => ({
    id: `${project.path}/${folder}`,
    path: `${project.path}/${folder}`,
    project: project.name,
    bytes,
    state: 'quarantined' as const,
    output: [],
  });
  return [
    { id: now - 30 * HOUR, atMs: now - 30 * HOUR, items: [item(projects[0], 'coverage', 84 * MB), item(projects[1], '.turbo', 412 * MB)] },
    { id: now - 80 * HOUR, atMs: now - 80 * HOUR, items: [item(projects[2], '.cache', 1.3 * GB), item(projects[3], 'target/debug', 2.6 * GB), item(projects[4], 'docs/_build', 61 * MB)] },
  ];
}

export function demoScanRecords(now: number): ScanRecord[] {
  const record = (hoursAgo: number, ended: ScanRecord['ended'], startedBy: Trigger, totalMs: number, files: number, canGo: number): ScanRecord => ({
    startedAt: now - hoursAgo * HOUR - totalMs,
    endedAt: now - hoursAgo * HOUR,
    ended,
    startedBy,
    waitedFor: startedBy !== 'login',
    ms: { total: totalMs, walk: Math.round(totalMs * 0.7), git: Math.round(totalMs * 0.2), caches: 420, system: 310, apps: 880, asked: 0, toStart: 1200 },
    files,
    folders: Math.round(files / 9),
    projects: 36,
    items: 58,
    canGoBytes: canGo,
    unreadable: ended === 'finished' ? { permission_denied: 2 } : {},
    appVersion: '0.3.3',
    firstOfRun: startedBy === 'launch' || startedBy === 'login',
    uptimeS: 86_400 + hoursAgo * 3600,
    load1m: 2.41,
    diskFreeBytes: 63 * GB,
    area: 'home',
    roots: 1,
    excluded: 0,
    rulesOff: 0,
  });
  return [
    record(3, 'finished', 'launch', 6_840, 412_300, 48.2 * GB),
    record(27, 'finished', 'rescan', 5_910, 409_880, 44.9 * GB),
    record(51, 'stopped', 'rescan', 2_100, 120_004, 0),
    record(75, 'finished', 'login', 9_320, 401_115, 41.0 * GB),
    record(170, 'finished', 'after_undo', 7_002, 398_450, 39.6 * GB),
  ];
}

export const demoRules: RuleRow[] = [
  { id: 'node_modules', group: 'projects', name: 'npm packages', tool: 'npm', pattern: 'node_modules', risk: 'safe', command: false },
  { id: 'cargo_target', group: 'projects', name: 'Cargo build output', tool: 'cargo', pattern: 'target', risk: 'safe', command: false },
  { id: 'python_venv', group: 'projects', name: 'Python virtual environment', tool: 'uv', pattern: '.venv', risk: 'safe', command: false },
  { id: 'gradle_build', group: 'projects', name: 'Gradle build output', tool: 'gradle', pattern: 'build', risk: 'safe', command: false },
  { id: 'next_cache', group: 'projects', name: 'Next.js build cache', tool: 'next', pattern: '.next', risk: 'safe', command: false },
  { id: 'npm_cache', group: 'caches', name: 'npm cache', tool: 'npm', pattern: '~/.npm/_cacache', risk: 'safe', command: false },
  { id: 'homebrew', group: 'caches', name: 'Homebrew downloads', tool: 'brew', pattern: '', risk: 'safe', command: true },
  { id: 'derived_data', group: 'caches', name: 'Xcode DerivedData', tool: 'xcodebuild', pattern: '~/Library/Developer/Xcode/DerivedData', risk: 'safe', command: false },
  { id: 'sim_runtime', group: 'system', name: 'Simulator runtimes', tool: 'simctl', pattern: '', risk: 'your_call', command: true },
  { id: 'docker_raw', group: 'system', name: 'Docker disk image', tool: 'docker', pattern: 'Docker.raw', risk: 'careful', command: false },
  { id: 'app_caches', group: 'apps', name: 'Application caches', tool: '', pattern: '~/Library/Caches/*', risk: 'safe', command: false },
  { id: 'unused_apps', group: 'apps', name: 'Applications not opened for a long time', tool: '', pattern: '/Applications/*.app', risk: 'your_call', command: false },
  { id: 'screenshots', group: 'organizer', name: 'Screenshots by month', tool: '', pattern: 'Screenshot *.png', risk: 'safe', command: false },
];

export const demoFolders = [`${HOME}/Work`, `${HOME}/Sites`, '/Volumes/Projects'];

export const DEMO_DISK = { name: 'Macintosh HD', totalBytes: 494 * GB, usedBytes: 431 * GB };
export const NOT_FOLDER = /\.(raw|iso|xip|dmg|pkg|mov|mp4|zip|gz|tar|log|img|vdi|vmdk|qcow2)$/i;
