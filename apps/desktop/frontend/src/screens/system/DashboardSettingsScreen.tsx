import { useQuery } from '@tanstack/react-query';
import { Check, Save } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { apiClient } from '../../lib/api';
import { manageSection, visibleNavigation } from '../../lib/navigation';
import { usePermissions } from '../../lib/session';
import { PageHeader } from '../../lib/ui/PageHeader';
import {
  readWidgetChoice,
  WIDGET_GROUPS,
  widgetFlags,
  writeWidgetChoice,
  type WidgetChoice,
} from './dashboardWidgets';
import { systemKeys } from './keys';
import { Panel } from './ui';
import { primaryButtonClass } from '../../lib/ui/form';

export default function DashboardSettingsScreen() {
  const { can } = usePermissions();
  const byResource = useMemo(
    () => manageSection(visibleNavigation(can)).map((item) => item.label),
    [can],
  );
  const groups = useMemo(
    () =>
      byResource.length > 0
        ? [...WIDGET_GROUPS, { title: 'By resource', names: byResource }]
        : WIDGET_GROUPS,
    [byResource],
  );

  // The stored choice as read on opening; names that appear later (permissions loading) start
  // from it too.
  const [stored] = useState(() => readWidgetChoice());
  const [changes, setChanges] = useState<WidgetChoice>({});
  const flags = useMemo(
    () => ({
      ...widgetFlags(
        groups.flatMap((g) => g.names),
        stored,
      ),
      ...changes,
    }),
    [groups, stored, changes],
  );

  // The server keeps a copy too; it is asked for once and the dashboard reads the local one.
  useQuery({
    queryKey: systemKeys.dashboardLayout,
    queryFn: async () => {
      try {
        await apiClient.get('/dashboard-layout');
      } catch {
        // Not needed for anything on this screen.
      }
      return null;
    },
    staleTime: Infinity,
    refetchInterval: false,
  });

  const [saved, setSaved] = useState(false);
  useEffect(() => {
    if (!saved) return;
    const t = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(t);
  }, [saved]);

  const save = () => {
    writeWidgetChoice(flags);
    setSaved(true);
    apiClient.put('/dashboard-layout', { widgets: flags }).catch(() => undefined);
  };

  return (
    <>
      <PageHeader
        title="Dashboard settings"
        description="Choose which widgets appear on your dashboard"
        actions={
          <button type="button" className={primaryButtonClass} onClick={save}>
            {saved ? (
              <Check aria-hidden="true" className="size-4" />
            ) : (
              <Save aria-hidden="true" className="size-4" />
            )}
            {saved ? 'Saved' : 'Save'}
          </button>
        }
      />
      <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
        {groups.map((group) => (
          <Panel key={group.title} title={group.title}>
            <ul className="grid gap-1">
              {group.names.map((name) => (
                <li key={name}>
                  <label className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm text-fg hover:bg-hover">
                    <input
                      type="checkbox"
                      className="size-4 accent-[var(--accent)]"
                      checked={flags[name] ?? true}
                      onChange={(e) => {
                        const shown = e.target.checked;
                        setChanges((c) => ({ ...c, [name]: shown }));
                      }}
                    />
                    {name}
                  </label>
                </li>
              ))}
            </ul>
          </Panel>
        ))}
      </div>
    </>
  );
}
