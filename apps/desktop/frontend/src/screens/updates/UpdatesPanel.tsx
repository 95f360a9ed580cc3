import { useEffect, useState } from 'react';
import {
  checkForUpdate,
  getAppVersion,
  hasDesktop,
  installUpdate,
  updatesConfigured,
} from '../../lib/bridge';
import type { UpdateInfo } from '../../lib/types';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { Card, buttonClass, primaryButtonClass } from '../../lib/ui/form';

function failureMessage(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === 'string' && failure !== '') return failure;
  return 'Something went wrong';
}

export const NOT_CONFIGURED_TEXT =
  'Updates are not set up for this installation: this build has no update address and signing ' +
  'key, so it cannot look for newer versions. Whoever installed Corbellane provides new versions.';
type Setup =
  | { state: 'asking' }
  | { state: 'ready'; version: string }
  | { state: 'off'; version: string | null; reason: string };

/**
 * Asks the host for a newer signed version and installs it. Outside the desktop window it shows
 * nothing. A build without update settings says why it cannot check rather than leave the screen
 * blank.
 */
export function UpdatesPanel() {
  const [setup, setSetup] = useState<Setup>({ state: 'asking' });
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [result, setResult] = useState<UpdateInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!hasDesktop()) return;
    let live = true;
    Promise.all([updatesConfigured(), getAppVersion()])
      .then(([configured, version]) => {
        if (!live) return;
        setSetup(
          configured
            ? { state: 'ready', version: String(version) }
            : { state: 'off', version: String(version), reason: NOT_CONFIGURED_TEXT },
        );
      })
      .catch((failure: unknown) => {
        if (live) setSetup({ state: 'off', version: null, reason: failureMessage(failure) });
      });
    return () => {
      live = false;
    };
  }, []);

  if (setup.state === 'asking') return null;
  if (setup.state === 'off') {
    return (
      <Card
        id="software-updates"
        title="Software updates"
        description={setup.version ? `You have version ${setup.version}.` : undefined}
      >
        <p role="status" className="text-sm text-fg-2">
          {setup.reason}
        </p>
      </Card>
    );
  }
  const ready = setup;
  const busy = checking || installing;

  const check = async () => {
    setChecking(true);
    setError(null);
    try {
      setResult(await checkForUpdate());
    } catch (failure) {
      setResult(null);
      setError(failureMessage(failure));
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    setInstalling(true);
    setError(null);
    try {
      // On success the host closes the program to run the installer.
      await installUpdate();
    } catch (failure) {
      setError(failureMessage(failure));
      setInstalling(false);
    }
  };

  return (
    <Card
      id="software-updates"
      title="Software updates"
      description={`You have version ${ready.version}.`}
      actions={
        <button type="button" className={buttonClass} disabled={busy} onClick={() => void check()}>
          {checking ? 'Checking…' : 'Check for updates'}
        </button>
      }
    >
      <div className="grid gap-3 empty:hidden">
        <ErrorNotice error={error} />
        {result && !result.available && (
          <p role="status" className="text-sm text-fg-2">
            You are up to date (latest is {result.latest}).
          </p>
        )}
        {result?.available && (
          <div className="grid gap-3">
            <p role="status" className="text-sm text-fg">
              Version <strong>{result.latest}</strong> is available.
            </p>
            {result.notes && (
              <p className="text-sm whitespace-pre-line text-fg-2">{result.notes}</p>
            )}
            <p className="text-sm text-fg-2">
              Corbellane will close while it installs, and your books are not changed. Sync any
              queued work first if you can.
            </p>
            <div>
              <button
                type="button"
                className={primaryButtonClass}
                disabled={busy}
                onClick={() => void install()}
              >
                {installing ? 'Downloading…' : 'Download and install'}
              </button>
            </div>
          </div>
        )}
      </div>
    </Card>
  );
}
