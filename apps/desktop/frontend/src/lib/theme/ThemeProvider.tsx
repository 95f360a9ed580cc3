import {
  createContext,
  useContext,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { BUILD_PRESET, themeTokens, type ColourMode, type ThemePreset } from './presets';

export const THEME_STORAGE_KEY = 'velk-theme';

export function readStoredMode(): ColourMode {
  try {
    const stored = localStorage.getItem(THEME_STORAGE_KEY);
    return stored === 'dark' || stored === 'light' ? stored : 'light';
  } catch {
    return 'light';
  }
}

/** Puts a mode on the root element: the "dark" class and every style token. */
export function applyTheme(preset: ThemePreset, mode: ColourMode, root = document.documentElement) {
  root.classList.toggle('dark', mode === 'dark');
  for (const [name, value] of Object.entries(themeTokens(preset, mode))) {
    root.style.setProperty(name, value);
  }
}

interface ThemeContextValue {
  theme: ColourMode;
  setTheme: (mode: ColourMode) => void;
  tokens: ThemePreset;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function ThemeProvider({
  children,
  preset = BUILD_PRESET,
}: {
  children: ReactNode;
  preset?: ThemePreset;
}) {
  const [theme, setTheme] = useState<ColourMode>(readStoredMode);

  useLayoutEffect(() => {
    applyTheme(preset, theme);
    try {
      localStorage.setItem(THEME_STORAGE_KEY, theme);
    } catch {
      // Storage may be unavailable; the mode then lasts for this page only.
    }
  }, [preset, theme]);

  const value = useMemo(() => ({ theme, setTheme, tokens: preset }), [theme, preset]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const ctx = useContext(ThemeContext);
  if (!ctx) throw new Error('useTheme needs a ThemeProvider');
  return ctx;
}
