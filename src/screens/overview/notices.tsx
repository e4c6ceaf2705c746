// The two notices on top of the Overview: the first-run and login-start
// notice, and the update banner.

import { useEffect } from 'preact/hooks';
import { Card, isMac, menuBarWord } from '../../lib/app';
import { ShownText } from '../../lib/ui/shown_name';
import { updateBanner } from '../../lib/update_text';
import { dismissUpdate, installUpdate, saveSettings, ui_store, useUpdates, watchUpdates } from '../../store/ghost';
import { loginNotice } from './texts';

export function LoginNoticeCard() {
  const settings = ui_store.use((state) => state.settings);
  const loginState = ui_store.use((state) => state.settingsInfo?.loginItem.state ?? null);
  const scanned = ui_store.use((state) => state.phase === 'done');
  // Nothing promises the tray before the settings reply says it shows.
  const trayShown = ui_store.use((state) => state.settingsInfo?.trayShown ?? false);
  const notice = loginNotice(settings, loginState, menuBarWord, { isMac, trayShown }, scanned);
  if (notice === null || settings === null) return null;
  const save = async (optOut: boolean) => {
    const next = { ...settings, welcomed: true, startupNoticed: true };
    const failure = await saveSettings(optOut ? { ...next, launchAtLogin: false } : next);
    if (failure !== null) ui_store.showToast(failure);
    else if (optOut) ui_store.showToast('Open at login is off. Change it in Settings › Startup.');
  };
  return (
    <section class="card notice-card" aria-label={notice.label} data-testid="login-notice">
      <div class="notice-text">
        <h2 class="card-title">{notice.title}</h2>
        {notice.lines.map((line, index) => (
          <p key={index} class="notice-line">
            {line}
          </p>
        ))}
      </div>
      <div class="notice-actions">
        {notice.optOut && (
          <button type="button" class="btn btn-outline" onClick={() => void save(true)}>
            Don’t open at login
          </button>
        )}
        <button type="button" class="btn btn-ink" onClick={() => void save(false)}>
          Got it
        </button>
      </div>
    </section>
  );
}

export function UpdateBannerCard() {
  const info = useUpdates.use((state) => state.info);
  const later = useUpdates.use((state) => state.later);
  const auto = ui_store.use((state) => state.settings?.updateInstall ?? true);
  const scanning = ui_store.use((state) => state.phase === 'discover' || state.phase === 'size');
  useEffect(() => {
    void watchUpdates().catch(() => undefined);
  }, []);
  const banner = updateBanner(info, { auto, later, scanning });
  if (banner === null) return null;
  return (
    <Card class="update-card">
      <section aria-label="Update" class="update-body" data-testid="update-banner">
        <div class="update-text">
          <h2 class="card-title">
            <ShownText text={banner.title} />
          </h2>
          {banner.notes.length > 0 && (
            <ul class="update-notes" aria-label="What is new">
              {banner.notes.map((line, index) => (
                <li key={index}>
                  <ShownText text={line} />
                </li>
              ))}
            </ul>
          )}
          {banner.caption !== null && <p class="card-sub">{banner.caption}</p>}
        </div>
        <div class="notice-actions">
          {banner.install?.reason && <span class="update-reason">{banner.install.reason}</span>}
          {banner.dismiss !== null && (
            <button type="button" class="btn btn-outline" onClick={dismissUpdate}>
              {banner.dismiss}
            </button>
          )}
          {banner.install !== null && (
            <button type="button" class="btn btn-ink" disabled={banner.install.disabled} onClick={() => void installUpdate()}>
              {banner.install.label}
            </button>
          )}
        </div>
      </section>
    </Card>
  );
}
