import { useLayoutEffect, type ComponentType } from 'react';
import { FIRST_FRAME_ID } from './firstFrameMarkup';

/** Takes the first frame away in the same commit that draws a real page, so nothing flickers. */
export function useFirstFrameGone(): void {
  useLayoutEffect(() => {
    document.getElementById(FIRST_FRAME_ID)?.remove();
  }, []);
}

/** The component, taking the first frame away when it is first drawn. */
export function replacingFirstFrame<P extends object>(Component: ComponentType<P>) {
  function Replacing(props: P) {
    useFirstFrameGone();
    return <Component {...props} />;
  }
  Replacing.displayName = `ReplacingFirstFrame(${Component.displayName ?? Component.name})`;
  return Replacing;
}
