import { Moon, Sun } from 'lucide-react';
import { OfflineSwitch } from '../../lib/connectivity/OfflineSwitch';
import { keyHint, usePlatform } from '../../lib/keyHints';
import { useTheme } from '../../lib/theme/ThemeProvider';
import { PageHeader } from '../../lib/ui/PageHeader';
import { QuickAccessEditor } from '../../lib/ui/QuickAccessEditor';
import { Card, buttonClass } from '../../lib/ui/form';

const SHORTCUTS: [label: string, combo: string][] = [
  ['Command palette', 'mod+k'],
  ['Settings', 'mod+,'],
  ['Logout', 'mod+l'],
];

export default function SettingsScreen() {
  const { theme, setTheme } = useTheme();
  const dark = theme === 'dark';
  const platform = usePlatform();

  return (
    <>
      <PageHeader title="Settings" description="Configure your desktop app" />
      <div className="grid max-w-4xl gap-6">
        <Card
          id="settings-sync"
          title="Sync & Offline"
          description="By default the app works online and mirrors your data locally. Switch to offline to keep working against the local copy — your changes queue up and sync automatically when you switch back."
        >
          <div className="max-w-md">
            <OfflineSwitch />
          </div>
        </Card>

        <Card
          id="settings-appearance"
          title="Appearance"
          description="Choose your preferred theme"
          actions={
            <button
              type="button"
              className={buttonClass}
              onClick={() => setTheme(dark ? 'light' : 'dark')}
            >
              {dark ? (
                <Sun aria-hidden="true" className="size-4" />
              ) : (
                <Moon aria-hidden="true" className="size-4" />
              )}
              {dark ? 'Light' : 'Dark'}
            </button>
          }
        />

        <QuickAccessEditor />

        <Card
          id="settings-shortcuts"
          title="Keyboard Shortcuts"
          description="Global shortcuts available everywhere in the app."
        >
          <dl className="divide-y divide-line rounded-[var(--radius)] border border-line">
            {SHORTCUTS.map(([label, combo]) => (
              <div key={label} className="flex items-center justify-between px-4 py-2.5 text-sm">
                <dt className="text-fg">{label}</dt>
                <dd>
                  <kbd className="rounded border border-line bg-page px-2 py-0.5 font-mono text-xs text-fg-2">
                    {keyHint(combo, platform)}
                  </kbd>
                </dd>
              </div>
            ))}
          </dl>
        </Card>
      </div>
    </>
  );
}
