// The application's name, words and logo, shared by the sidebar, title bar and sign-in pages.
export const APP_NAME = 'Corbellane App';
export const PRODUCT_NAME = 'Corbellane';
export const TITLE_BAR_CAPTION = 'corbellane-app';
export const TAGLINE: [string, string] = ['Manage everything', 'in one place.'];
export const DESCRIPTION =
  'The admin dashboard for your application. Monitor, manage, and control your platform from a single screen.';

export function Logo({ size = 'size-7', text = 'text-sm' }: { size?: string; text?: string }) {
  return (
    <span
      aria-hidden="true"
      className={`inline-flex ${size} shrink-0 items-center justify-center rounded-lg bg-accent font-bold text-white ${text}`}
    >
      {PRODUCT_NAME.charAt(0)}
    </span>
  );
}
