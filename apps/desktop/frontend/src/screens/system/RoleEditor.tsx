import { ChevronDown, ChevronRight } from 'lucide-react';
import { useId, useState } from 'react';
import axios from 'axios';
import { apiClient } from '../../lib/api';
import {
  featureKeys,
  grantedCount,
  grantsFor,
  moduleKeys,
  toggleFeature,
  toggleKey,
  type Catalogue,
  type Role,
} from './roles';
import { capitalise } from './format';
import { Panel } from './ui';
import {
  buttonClass,
  dangerButtonClass,
  labelClass,
  primaryButtonClass,
  textareaClass,
} from '../../lib/ui/form';
export interface RoleEditorProps {
  /** The role to edit, or null for a new one. */
  role: Role | null;
  catalogue: Catalogue;
  canDelete: boolean;
  onClose: () => void;
  /** After a successful save or delete: the roles are read again. */
  onChanged: () => void;
}

/** The server's own message, else the fixed text. */
function failureText(failure: unknown, otherwise: string): string {
  if (axios.isAxiosError(failure)) {
    const body = failure.response?.data as { error?: { message?: unknown } } | undefined;
    const message = body?.error?.message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return otherwise;
}

export function RoleEditor({ role, catalogue, canDelete, onClose, onChanged }: RoleEditorProps) {
  const id = useId();
  const [name, setName] = useState(role?.name ?? '');
  const [description, setDescription] = useState(role?.description ?? '');
  const [selected, setSelected] = useState<ReadonlySet<string>>(
    () => new Set(role?.expanded ?? []),
  );
  const [openModules, setOpenModules] = useState<ReadonlySet<string>>(() => new Set());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const builtIn = role?.is_system === true;

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      setError('Name is required');
      return;
    }
    setError('');
    setSaving(true);
    const body = {
      name: trimmed,
      description: description.trim(),
      grants: grantsFor(selected, catalogue, role?.grants),
    };
    try {
      if (role) await apiClient.put(`/roles/${encodeURIComponent(role.id)}`, body);
      else await apiClient.post('/roles', body);
      onChanged();
      onClose();
    } catch (failure) {
      setError(failureText(failure, 'Failed to save role'));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (!role) return;
    setError('');
    try {
      await apiClient.delete(`/roles/${encodeURIComponent(role.id)}`);
      onChanged();
      onClose();
    } catch (failure) {
      setError(failureText(failure, 'Failed to delete role'));
    }
  };

  return (
    <Panel
      title={role?.name ?? 'New role'}
      description={`${selected.size} of ${catalogue.keys.length} permissions granted`}
    >
      <div className="space-y-4">
        {error !== '' && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <div>
            <label htmlFor={`${id}-name`} className={labelClass}>
              Name
            </label>
            <input
              id={`${id}-name`}
              className={textareaClass}
              placeholder="EDITOR"
              value={name}
              disabled={builtIn}
              onChange={(e) => setName(e.target.value)}
            />
          </div>
          <div>
            <label htmlFor={`${id}-description`} className={labelClass}>
              Description
            </label>
            <input
              id={`${id}-description`}
              className={textareaClass}
              placeholder="What this role is for"
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
          </div>
        </div>
        {builtIn && (
          <p className="text-xs text-muted">
            Built-in role. The name is fixed; its description and permissions are not.
          </p>
        )}

        <div
          className="max-h-[420px] space-y-2 overflow-y-auto pr-1"
          role="group"
          aria-label="Permissions"
        >
          {catalogue.modules.map((module) => {
            const keys = moduleKeys(module);
            const isOpen = openModules.has(module.key);
            const Chevron = isOpen ? ChevronDown : ChevronRight;
            return (
              <div key={module.key} className="rounded-[var(--radius)] border border-line">
                <button
                  type="button"
                  aria-expanded={isOpen}
                  onClick={() => setOpenModules((s) => toggleKey(s, module.key))}
                  className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-hover"
                >
                  <Chevron aria-hidden="true" className="size-4 text-muted" />
                  <span className="flex-1 text-xs font-semibold tracking-wider text-fg uppercase">
                    {module.name}
                  </span>
                  <span className="text-xs text-muted tabular-nums">
                    {grantedCount(keys, selected)}/{keys.length}
                  </span>
                </button>
                {isOpen && (
                  <div className="grid gap-2 border-t border-line p-3">
                    {module.groups.flatMap((group) =>
                      group.features.map((feature) => {
                        const fkeys = featureKeys(feature);
                        return (
                          <div
                            key={`${group.key}/${feature.key}`}
                            className="rounded-[var(--radius)] border border-line bg-page p-2"
                            role="group"
                            aria-label={feature.name}
                          >
                            <button
                              type="button"
                              onClick={() => setSelected((s) => toggleFeature(s, feature))}
                              className="flex w-full items-center justify-between gap-2 rounded px-1 py-0.5 text-left text-sm font-medium text-fg hover:bg-hover"
                            >
                              <span>{feature.name}</span>
                              <span className="text-xs font-normal text-muted tabular-nums">
                                {grantedCount(fkeys, selected)}/{fkeys.length}
                              </span>
                            </button>
                            <div className="mt-1.5 flex flex-wrap gap-1.5">
                              {feature.actions.map((action, i) => {
                                const key = fkeys[i];
                                const on = selected.has(key);
                                return (
                                  <button
                                    key={action}
                                    type="button"
                                    aria-pressed={on}
                                    title={key}
                                    onClick={() => setSelected((s) => toggleKey(s, key))}
                                    className={`rounded-full border px-2.5 py-0.5 text-xs ${
                                      on
                                        ? 'border-accent bg-accent text-on-accent'
                                        : 'border-line text-fg-2 hover:bg-hover'
                                    }`}
                                  >
                                    {capitalise(action)}
                                  </button>
                                );
                              })}
                            </div>
                          </div>
                        );
                      }),
                    )}
                  </div>
                )}
              </div>
            );
          })}
        </div>

        <div className="flex flex-wrap items-center gap-2 border-t border-line pt-4">
          <button
            type="button"
            className={primaryButtonClass}
            disabled={saving}
            onClick={() => void save()}
          >
            {saving ? 'Saving…' : 'Save role'}
          </button>
          <button type="button" className={buttonClass} onClick={onClose}>
            Cancel
          </button>
          {role && !builtIn && canDelete && (
            <button
              type="button"
              className={`${dangerButtonClass} ml-auto`}
              onClick={() => void remove()}
            >
              Delete
            </button>
          )}
        </div>
      </div>
    </Panel>
  );
}
