import { UpdatesPanel } from './UpdatesPanel';

/** The software updates screen is the updates panel alone. */
export default function UpdatesScreen() {
  return (
    <div className="max-w-3xl" data-testid="updates-screen">
      <UpdatesPanel />
    </div>
  );
}
