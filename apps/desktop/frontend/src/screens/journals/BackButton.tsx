import { useNavigate } from '@tanstack/react-router';
import { ArrowLeft } from 'lucide-react';
import { buttonClass } from '../../lib/ui/form';
import { JOURNAL_LIST_PATH } from './paths';

/** Back to the list of journal entries. */
export function BackButton() {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      className={buttonClass}
      onClick={() => void navigate({ to: JOURNAL_LIST_PATH })}
    >
      <ArrowLeft aria-hidden="true" className="size-4" />
      Back
    </button>
  );
}
