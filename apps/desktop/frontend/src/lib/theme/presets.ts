// The built-in colour presets. One is chosen when the interface is built.
export type SignInLayout =
  | 'centered'
  | 'modal'
  | 'boxed'
  | 'banner'
  | 'split-carousel'
  | 'showcase'
  | 'quote'
  | 'split-static';

export interface ThemePreset {
  name: string;
  fontUi: string;
  fontDisplay: string;
  bg: string;
  fg: string;
  card: string;
  border: string;
  muted: string;
  primary: string;
  primaryFg: string;
  accent: string;
  heroBg: string;
  heroFg: string;
  radius: string;
  signInLayout: SignInLayout;
}

type Row = [string, string, string, ...string[]];

// name, ui font, display font, bg, fg, card, border, muted, primary, primaryFg, accent, heroBg,
// heroFg, radius, sign-in layout
const ROWS: Row[] = [
  ['atlas', 'Inter, system-ui, -apple-system, sans-serif', 'Inter Display, Inter, system-ui, sans-serif', '#ffffff', '#0f172a', '#f8fafc', '#e2e8f0', '#64748b', '#2563eb', '#ffffff', '#4f46e5', '#4f46e5', '#ffffff', '0.625rem', 'split-static'],
  ['aurora', 'Geist, Inter, system-ui, sans-serif', 'Geist, Inter, system-ui, sans-serif', '#fbfbfd', '#1d1d1f', '#ffffff', '#d2d2d7', '#86868b', '#1d1d1f', '#ffffff', '#1d1d1f', '#f5f5f7', '#1d1d1f', '0.75rem', 'centered'],
  ['pulse', 'Onest, Inter, system-ui, sans-serif', 'Onest, Inter, system-ui, sans-serif', '#f6f7f9', '#1d1f26', '#ffffff', '#e0e4e9', '#8a94a6', '#0051c3', '#ffffff', '#f6821f', '#003682', '#ffffff', '0.5rem', 'split-carousel'],
  ['coral', 'Inter, system-ui, -apple-system, sans-serif', 'Inter, system-ui, -apple-system, sans-serif', '#f7f7f7', '#222222', '#ffffff', '#dddddd', '#717171', '#e11d48', '#ffffff', '#f43f5e', '#fff1f2', '#222222', '0.75rem', 'modal'],
  ['amber', 'Inter, Arial, system-ui, sans-serif', 'Inter, Arial, system-ui, sans-serif', '#ffffff', '#0f1111', '#ffffff', '#d5d9d9', '#565959', '#f59e0b', '#0f1111', '#b45309', '#fffbeb', '#0f1111', '0.375rem', 'boxed'],
  ['sky', 'Inter, system-ui, -apple-system, sans-serif', 'Inter Display, Inter, system-ui, sans-serif', '#ffffff', '#0b1521', '#f8fafc', '#dbe3ec', '#5b6b7f', '#0284c7', '#ffffff', '#0ea5e9', '#e0f2fe', '#0b1521', '0.5rem', 'banner'],
  ['mono', 'Inter, system-ui, -apple-system, sans-serif', 'Inter, system-ui, -apple-system, sans-serif', '#ffffff', '#0a0a0a', '#ffffff', '#e5e5e5', '#737373', '#0a0a0a', '#ffffff', '#404040', '#fafafa', '#0a0a0a', '0.5rem', 'showcase'],
  ['emerald', 'Inter, system-ui, -apple-system, sans-serif', 'Inter, system-ui, -apple-system, sans-serif', '#ffffff', '#111827', '#ffffff', '#e5e7eb', '#6b7280', '#059669', '#ffffff', '#10b981', '#ecfdf5', '#064e3b', '0.5rem', 'quote'],
]; // prettier-ignore

export const THEME_PRESETS: ThemePreset[] = ROWS.map((r) => ({
  name: r[0],
  fontUi: r[1],
  fontDisplay: r[2],
  bg: r[3],
  fg: r[4],
  card: r[5],
  border: r[6],
  muted: r[7],
  primary: r[8],
  primaryFg: r[9],
  accent: r[10],
  heroBg: r[11],
  heroFg: r[12],
  radius: r[13],
  signInLayout: r[14] as SignInLayout,
}));

export function presetByName(name: string | null | undefined): ThemePreset {
  return THEME_PRESETS.find((p) => p.name === name) ?? THEME_PRESETS[0];
}

/** The preset chosen for this build ("atlas" unless VITE_THEME_PRESET names another). */
export const BUILD_PRESET = presetByName(import.meta.env.VITE_THEME_PRESET as string | undefined);

export type ColourMode = 'light' | 'dark';

export const DARK_SURFACES = {
  '--bg-primary': '#0a0a0f',
  '--bg-secondary': '#111118',
  '--bg-tertiary': '#1a1a24',
  '--bg-elevated': '#22222e',
  '--bg-hover': '#2a2a38',
  '--border': '#2a2a3a',
  '--border-subtle': '#1f1f2b',
  '--text-foreground': '#e8e8f0',
  '--text-secondary': '#9090a8',
  '--text-muted': '#606078',
} as const;

/** Every style token of a mode, as custom property name → value. */
export function themeTokens(preset: ThemePreset, mode: ColourMode): Record<string, string> {
  const shared = {
    '--accent': preset.primary,
    '--accent-hover': preset.accent,
    '--primary-fg': preset.primaryFg,
    '--hero-bg': preset.heroBg,
    '--hero-fg': preset.heroFg,
    '--font-ui': preset.fontUi,
    '--font-display': preset.fontDisplay,
    '--radius': preset.radius,
  };
  if (mode === 'dark') return { ...shared, ...DARK_SURFACES };
  return {
    ...shared,
    '--bg-primary': preset.bg,
    '--bg-secondary': preset.card,
    '--bg-tertiary': preset.card,
    '--bg-elevated': preset.bg,
    '--bg-hover': preset.border,
    '--border': preset.border,
    '--border-subtle': preset.border,
    '--text-foreground': preset.fg,
    '--text-secondary': preset.muted,
    '--text-muted': preset.muted,
  };
}

export type AuthLayoutKind = 'hero-left' | 'form-left' | 'card';

export function authLayoutFor(layout: string): AuthLayoutKind {
  if (layout === 'centered' || layout === 'modal' || layout === 'boxed' || layout === 'banner') {
    return 'card';
  }
  if (layout === 'split-carousel') return 'form-left';
  return 'hero-left';
}
