// The locale that numbers are shown in. The desktop program often runs with the process locale
// C or POSIX (services, minimal installs), which the web view hands on as a locale that writes
// numbers without any grouping ("1316717000"). Amounts are unreadable that way, so such a locale
// is replaced by a sensible default, as the PDF and Excel exports already do.

export const FALLBACK_LOCALE = 'en-US';

/** True for the C and POSIX locales in any of the spellings a runtime hands on. */
export function isPosixLocale(tag: string | null | undefined): boolean {
  if (!tag) return true;
  const t = tag.trim().toLowerCase().replace(/_/g, '-');
  if (t === '' || t === 'c' || t === 'posix' || t === 'und') return true;
  if (t.startsWith('c.') || t.startsWith('c-') || t.startsWith('posix.')) return true;
  // ICU's name for the C locale is "en_US_POSIX", which Intl reports as "en-US-u-va-posix".
  return t.includes('-u-va-posix') || t.endsWith('-posix');
}

function supported(tag: string): boolean {
  try {
    return Intl.NumberFormat.supportedLocalesOf([tag]).length > 0;
  } catch {
    return false; // a malformed tag
  }
}

/**
 * The first of the candidate locales that is neither C/POSIX nor unknown to the runtime, else
 * the fallback. Candidates are the page's languages and the runtime's own default.
 */
export function chooseLocale(candidates: readonly (string | null | undefined)[]): string {
  for (const c of candidates) {
    if (!c || isPosixLocale(c)) continue;
    if (supported(c)) return c;
  }
  return FALLBACK_LOCALE;
}

function candidates(): (string | undefined)[] {
  const list: (string | undefined)[] = [];
  if (typeof navigator !== 'undefined') {
    list.push(...(navigator.languages ?? []), navigator.language);
  }
  try {
    list.push(new Intl.NumberFormat().resolvedOptions().locale);
  } catch {
    // No usable default: the fallback stands.
  }
  return list;
}

let chosen: string | null = null;

/** The locale for numbers, money and quantities; chosen once per page. */
export function displayLocale(): string {
  chosen ??= chooseLocale(candidates());
  return chosen;
}

const numberFormats = new Map<number, Intl.NumberFormat>();

/** A plain number with grouping in the display locale and at most the given decimals. */
export function formatNumber(value: number, maxDecimals = 0): string {
  if (!Number.isFinite(value)) return '';
  let f = numberFormats.get(maxDecimals);
  if (!f) {
    f = new Intl.NumberFormat(displayLocale(), {
      maximumFractionDigits: maxDecimals,
      useGrouping: true,
    });
    numberFormats.set(maxDecimals, f);
  }
  return f.format(value);
}
