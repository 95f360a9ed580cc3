import { Check, Copy, Download, ShieldCheck } from 'lucide-react';
import { useState } from 'react';
import { saveFile } from '../../lib/bridge';
import { Spinner } from '../../lib/ui/Spinner';
import { twoFactorProblem, useTotpStatus, useTwoFactor, type TotpSetup } from './profileApi';
import {
  Card,
  buttonClass,
  dangerButtonClass,
  inputClass,
  linkButtonClass,
  primaryButtonClass,
} from '../../lib/ui/form';

type Busy = 'setup' | 'enable' | 'disable' | 'codes' | null;

/** Text of the backup-codes file: one code per line, ending with a line break. */
export function backupCodesText(codes: readonly string[]): string {
  return codes.map((c) => `${c}\n`).join('');
}

export function remainingCodesText(count: number): string {
  return `${count} backup code${count === 1 ? '' : 's'} left`;
}

export function TwoFactorCard() {
  const status = useTotpStatus();
  const actions = useTwoFactor();
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [setup, setSetup] = useState<TotpSetup | null>(null);
  const [code, setCode] = useState('');
  const [codes, setCodes] = useState<string[] | null>(null);
  const [turningOff, setTurningOff] = useState(false);
  const [password, setPassword] = useState('');

  const enabled = status.data?.enabled === true;
  const description = status.isLoading
    ? 'Checking...'
    : enabled
      ? 'On - a code from your authenticator app is required to sign in.'
      : 'Off - your password alone signs you in.';

  async function run<T>(what: Busy, action: () => Promise<T>): Promise<T | undefined> {
    setBusy(what);
    setProblem(null);
    try {
      return await action();
    } catch (failure) {
      setProblem(twoFactorProblem(failure));
      return undefined;
    } finally {
      setBusy(null);
    }
  }

  const start = async () => {
    const answer = await run('setup', actions.setup);
    if (answer) setSetup(answer);
  };

  const verify = async () => {
    if (!setup) return;
    const answer = await run('enable', () => actions.enable(setup.secret, code));
    if (answer) {
      setCodes(answer);
      setSetup(null);
      setCode('');
    }
  };

  const regenerate = async () => {
    const answer = await run('codes', actions.regenerateCodes);
    if (answer) setCodes(answer);
  };

  const turnOff = async () => {
    let done = false;
    await run('disable', async () => {
      await actions.disable(password);
      done = true;
    });
    if (done) {
      setTurningOff(false);
      setPassword('');
    }
  };

  const cancelSetup = () => {
    setSetup(null);
    setCode('');
  };

  return (
    <Card id="two-factor" title="Two-factor authentication" description={description}>
      {problem && (
        <p role="alert" className="mb-3 text-sm text-danger">
          {problem}
        </p>
      )}

      {codes ? (
        <BackupCodes codes={codes} onDone={() => setCodes(null)} onProblem={setProblem} />
      ) : setup ? (
        <div className="grid gap-4 sm:grid-cols-[auto_1fr]">
          <div className="flex size-[184px] items-center justify-center rounded-[var(--radius)] bg-white p-2">
            <img
              src={setup.qr_code}
              alt="Two-factor setup QR code"
              width={168}
              height={168}
              className="size-[168px]"
            />
          </div>
          <div className="min-w-0 space-y-3">
            <p className="text-sm text-fg-2">
              Scan this with Google Authenticator, 1Password, Authy or similar. Cannot scan? Enter
              this key by hand:
            </p>
            <p className="font-mono text-sm break-all text-fg select-all" data-testid="totp-secret">
              {setup.secret}
            </p>
            <form
              className="flex flex-wrap items-center gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                if (code.trim().length === 6 && busy === null) void verify();
              }}
            >
              <input
                aria-label="Authentication code"
                className={`${inputClass} w-32 font-mono tracking-widest`}
                placeholder="000000"
                inputMode="numeric"
                autoComplete="one-time-code"
                maxLength={6}
                value={code}
                onChange={(e) => setCode(e.target.value)}
              />
              <button
                type="submit"
                className={primaryButtonClass}
                disabled={code.trim().length !== 6 || busy !== null}
              >
                {busy === 'enable' && <Spinner />}
                Verify and turn on
              </button>
              <button type="button" className={buttonClass} onClick={cancelSetup}>
                Cancel
              </button>
            </form>
          </div>
        </div>
      ) : enabled ? (
        <div>
          <div className="flex flex-wrap items-center justify-between gap-3">
            <p className="flex items-center gap-2 text-sm text-fg">
              <ShieldCheck aria-hidden="true" className="size-4 text-success" />
              {remainingCodesText(status.data?.backup_codes_remaining ?? 0)}
            </p>
            <button
              type="button"
              className={buttonClass}
              disabled={busy !== null}
              onClick={() => void regenerate()}
            >
              {busy === 'codes' && <Spinner />}
              Generate new codes
            </button>
          </div>
          <hr className="my-4 border-line" />
          {turningOff ? (
            <form
              className="flex flex-wrap items-center gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                if (password !== '' && busy === null) void turnOff();
              }}
            >
              <input
                type="password"
                aria-label="Confirm your password"
                className={`${inputClass} max-w-xs`}
                placeholder="Confirm your password"
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                autoFocus
              />
              <button
                type="submit"
                className={dangerButtonClass}
                disabled={busy !== null || password === ''}
              >
                {busy === 'disable' && <Spinner />}
                Turn off two-factor
              </button>
              <button
                type="button"
                className={buttonClass}
                onClick={() => {
                  setTurningOff(false);
                  setPassword('');
                }}
              >
                Cancel
              </button>
            </form>
          ) : (
            <button type="button" className={linkButtonClass} onClick={() => setTurningOff(true)}>
              Turn off two-factor authentication
            </button>
          )}
        </div>
      ) : status.isLoading ? null : (
        <button
          type="button"
          className={primaryButtonClass}
          disabled={busy !== null}
          onClick={() => void start()}
        >
          {busy === 'setup' && <Spinner />}
          Turn on two-factor
        </button>
      )}
    </Card>
  );
}

function BackupCodes({
  codes,
  onDone,
  onProblem,
}: {
  codes: string[];
  onDone: () => void;
  onProblem: (text: string | null) => void;
}) {
  const [copied, setCopied] = useState(false);
  const [kept, setKept] = useState(false);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(codes.join('\n'));
      setCopied(true);
      setKept(true);
    } catch {
      // No clipboard here; the download still works.
    }
  };

  const download = async () => {
    onProblem(null);
    try {
      const bytes = new TextEncoder().encode(backupCodesText(codes));
      const saved = await saveFile(
        'Save backup-codes.txt',
        'backup-codes.txt',
        bytes,
        'text/plain',
      );
      if (saved !== null) setKept(true);
    } catch (failure) {
      onProblem(twoFactorProblem(failure));
    }
  };

  return (
    <div className="rounded-[var(--radius)] border border-warning/40 bg-warning/10 p-4">
      <h3 className="font-semibold text-fg">Save your backup codes</h3>
      <p className="mt-1 text-sm text-fg-2">
        Each code works once, if you lose your authenticator. This is the only time they are shown.
      </p>
      <ul
        aria-label="Backup codes"
        className="mt-3 grid max-w-sm grid-cols-2 gap-x-6 gap-y-1 font-mono text-sm text-fg"
      >
        {codes.map((c) => (
          <li key={c}>{c}</li>
        ))}
      </ul>
      <div className="mt-4 flex flex-wrap gap-2">
        <button type="button" className={buttonClass} onClick={() => void copy()}>
          {copied ? (
            <Check aria-hidden="true" className="size-4 text-success" />
          ) : (
            <Copy aria-hidden="true" className="size-4" />
          )}
          Copy
        </button>
        <button type="button" className={buttonClass} onClick={() => void download()}>
          <Download aria-hidden="true" className="size-4" />
          Download
        </button>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={!kept}
          title={kept ? undefined : 'Copy or download them first'}
          onClick={onDone}
        >
          I have saved them
        </button>
      </div>
    </div>
  );
}
