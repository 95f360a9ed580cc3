import { describe, expect, it } from 'vitest';
import { placeList } from './SearchableSelect';

// A 36 px high button in a 700 px high window.
const at = (top: number) => ({ top, bottom: top + 36, left: 10, width: 200 });

describe('where a drop-down opens', () => {
  it.each<[string, number, number, 'down' | 'up', number]>([
    ['near the top, below the button', 100, 50, 'down', 256],
    ['near the bottom edge, upward', 620, 50, 'up', 256],
    ['with few options low down, below while they fit', 500, 2, 'down', 76],
    ['in a short gap either way, on the larger side with shorter rows', 330, 50, 'down', 256],
  ])('%s', (_what, top, options, side, height) => {
    const place = placeList(at(top), 700, options);
    expect(place.top !== undefined ? 'down' : 'up').toBe(side);
    expect(place.listHeight).toBeLessThanOrEqual(height);
    if (side === 'up') expect(place.bottom).toBe(700 - top + 4);
    else expect(place.top).toBe(top + 36 + 4);
  });

  it('never lets the list leave the window', () => {
    for (let top = 0; top <= 664; top += 17) {
      const place = placeList(at(top), 700, 200);
      const listTop = place.top ?? 700 - (place.bottom ?? 0) - place.listHeight - 58;
      expect(listTop).toBeGreaterThanOrEqual(-1);
      expect(listTop + place.listHeight + 58).toBeLessThanOrEqual(701);
    }
  });
});
