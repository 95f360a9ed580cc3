// The dashboard's choice of widgets, kept in the page's local storage as widget name → shown.
export const DASHBOARD_WIDGETS_KEY = 'velk-dashboard-widgets';

export const WIDGET_GROUPS: { title: string; names: string[] }[] = [
  { title: 'Stat cards', names: ['Users', 'Events (24h)', 'Notifications', 'Sync status'] },
  { title: 'Charts', names: ['Activity (7 days)', 'Severity mix'] },
  { title: 'Feeds', names: ['Recent activity', 'Quick access'] },
];

export type WidgetChoice = Record<string, boolean>;

/** The stored choice; anything unreadable counts as no choice at all. */
export function readWidgetChoice(storage: Storage = localStorage): WidgetChoice {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(DASHBOARD_WIDGETS_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const choice: WidgetChoice = {};
    for (const [name, shown] of Object.entries(parsed)) {
      if (typeof shown === 'boolean') choice[name] = shown;
    }
    return choice;
  } catch {
    return {};
  }
}

/** Every named widget is shown unless the choice says false. */
export function widgetFlags(names: readonly string[], stored: WidgetChoice): WidgetChoice {
  const flags: WidgetChoice = {};
  for (const name of names) flags[name] = stored[name] !== false;
  return flags;
}

export function writeWidgetChoice(choice: WidgetChoice, storage: Storage = localStorage): void {
  storage.setItem(DASHBOARD_WIDGETS_KEY, JSON.stringify(choice));
}
