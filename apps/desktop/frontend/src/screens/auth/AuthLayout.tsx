// The three layouts of the signed-out pages, chosen by the theme preset's sign-in layout.
import type { CSSProperties, ReactNode } from 'react';
import { authLayoutFor, DARK_SURFACES, type ThemePreset } from '../../lib/theme/presets';
import { useTheme } from '../../lib/theme/ThemeProvider';
import { APP_NAME, DESCRIPTION, Logo, TAGLINE } from '../../shell/identity';

export type AuthMode = 'login' | 'sign-up';

export interface AuthLayoutProps {
  mode: AuthMode;
  title: string;
  subtitle?: ReactNode;
  error?: string | null;
  above?: ReactNode;
  children: ReactNode;
}

// In dark mode the surfaces follow the dark theme; the preset's own colours stay for the rest.
function authTokens(p: ThemePreset, dark: boolean): CSSProperties {
  return {
    '--auth-bg': dark ? DARK_SURFACES['--bg-primary'] : p.bg,
    '--auth-fg': dark ? DARK_SURFACES['--text-foreground'] : p.fg,
    '--auth-card': dark ? DARK_SURFACES['--bg-secondary'] : p.card,
    '--auth-border': dark ? DARK_SURFACES['--border'] : p.border,
    '--auth-muted': dark ? DARK_SURFACES['--text-secondary'] : p.muted,
    '--auth-primary': p.primary,
    '--auth-primary-fg': p.primaryFg,
    '--auth-accent': p.accent,
    '--auth-radius': p.radius,
  } as CSSProperties;
}

/** Input, label and button classes of the signed-out pages. */
export const authInput =
  'h-11 w-full rounded-[var(--auth-radius)] border border-[var(--auth-border)] bg-[var(--auth-card)] px-3 text-sm text-[var(--auth-fg)] placeholder:text-[var(--auth-muted)] focus:border-[var(--auth-primary)] focus:ring-2 focus:ring-[var(--auth-primary)]/20 focus:outline-none aria-[invalid=true]:border-[#dc2626]';
export const authButton =
  'inline-flex h-11 w-full items-center justify-center gap-2 rounded-[var(--auth-radius)] bg-[var(--auth-primary)] px-4 text-sm font-medium text-[var(--auth-primary-fg)] hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-60';
export const authSecondaryButton =
  'inline-flex h-11 items-center justify-center gap-2 rounded-[var(--auth-radius)] border border-[var(--auth-border)] px-4 text-sm font-medium text-[var(--auth-fg)] hover:bg-black/5 disabled:opacity-60';

function FormColumn({
  mode,
  title,
  subtitle,
  error,
  above,
  children,
  showBrand,
}: AuthLayoutProps & { showBrand: 'narrow' | 'always' | 'never' }) {
  const brand = (
    <div className="mb-8 flex items-center gap-2">
      <Logo size="size-9" />
      <span className="text-lg font-semibold">{APP_NAME}</span>
    </div>
  );
  return (
    <div className="w-full max-w-md">
      {showBrand === 'always' && brand}
      {showBrand === 'narrow' && <div className="lg:hidden">{brand}</div>}
      {above}
      <h1 className="font-[family-name:var(--font-display)] text-2xl font-semibold">{title}</h1>
      {subtitle && <p className="mt-1 text-sm text-[var(--auth-muted)]">{subtitle}</p>}
      {error && (
        <div
          role="alert"
          className="mt-5 rounded-[var(--auth-radius)] border border-[#fecaca] bg-[#fef2f2] px-3 py-2 text-sm text-[#b91c1c]"
        >
          {error}
        </div>
      )}
      <div className="mt-6">{children}</div>
      {mode === 'login' && (
        <p className="mt-6 text-center text-sm text-[var(--auth-muted)]">
          New here? Your company's owner adds your account.
        </p>
      )}
    </div>
  );
}

export function AuthLayout(props: AuthLayoutProps) {
  const { tokens: preset, theme } = useTheme();
  const dark = theme === 'dark';
  const kind = authLayoutFor(preset.signInLayout);
  const style = authTokens(preset, dark);
  const page = 'min-h-full bg-[var(--auth-bg)] text-[var(--auth-fg)]';

  if (kind === 'card') {
    return (
      <div
        data-layout="card"
        style={{
          ...style,
          backgroundImage: `radial-gradient(circle at 20% 20%, ${preset.accent}22, transparent 45%), radial-gradient(circle at 80% 80%, ${preset.primary}22, transparent 45%)`,
          backgroundColor: dark ? DARK_SURFACES['--bg-primary'] : preset.heroBg,
        }}
        className="flex min-h-full items-center justify-center p-6 text-[var(--auth-fg)]"
      >
        <div className="w-full max-w-md rounded-[var(--auth-radius)] border border-[var(--auth-border)] bg-[var(--auth-bg)] p-8 shadow-xl">
          <div className="mb-6 flex flex-col items-center text-center">
            <Logo size="size-10" />
          </div>
          <FormColumn {...props} showBrand="never" />
        </div>
      </div>
    );
  }

  const hero = (
    <div
      className="relative hidden flex-col justify-between p-12 lg:flex"
      style={{ backgroundColor: 'var(--hero-bg)', color: 'var(--hero-fg)' }}
    >
      <div className="flex items-center gap-2">
        <Logo size="size-9" />
        <span className="text-lg font-semibold">{APP_NAME}</span>
      </div>
      <div>
        <p className="font-[family-name:var(--font-display)] text-4xl leading-tight font-semibold">
          {TAGLINE[0]}
          <br />
          {TAGLINE[1]}
        </p>
        <p className="mt-4 max-w-md text-base opacity-80">{DESCRIPTION}</p>
      </div>
      <div />
    </div>
  );

  if (kind === 'form-left') {
    return (
      <div data-layout="form-left" style={style} className={`grid ${page} lg:grid-cols-2`}>
        <div className="flex items-center justify-center p-8">
          <FormColumn {...props} showBrand="narrow" />
        </div>
        <div
          className="hidden flex-col justify-center gap-6 p-12 lg:flex"
          style={{ backgroundColor: 'var(--hero-bg)', color: 'var(--hero-fg)' }}
        >
          <span className="w-fit rounded-full bg-[var(--auth-accent)] px-3 py-1 text-sm font-medium text-white">
            {APP_NAME}
          </span>
          <p className="font-[family-name:var(--font-display)] text-4xl leading-tight font-semibold">
            {TAGLINE[0]}
            <br />
            {TAGLINE[1]}
          </p>
          <p className="max-w-md opacity-80">{DESCRIPTION}</p>
          <span aria-hidden="true" className="h-1 w-16 rounded-full bg-[var(--auth-accent)]" />
        </div>
      </div>
    );
  }

  return (
    <div data-layout="hero-left" style={style} className={`grid ${page} lg:grid-cols-2`}>
      {hero}
      <div className="flex items-center justify-center p-8">
        <FormColumn {...props} showBrand="narrow" />
      </div>
    </div>
  );
}
