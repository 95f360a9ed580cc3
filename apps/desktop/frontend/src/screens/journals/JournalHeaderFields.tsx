// The entry's date, reference and memo.
import { useId } from 'react';
import { LabelledField, inputClass } from '../../lib/ui/form';
import type { JournalHeader } from './journalModel';

export function JournalHeaderFields({
  header,
  locked,
  onChange,
}: {
  header: JournalHeader;
  locked: boolean;
  onChange: (key: keyof JournalHeader) => (value: string) => void;
}) {
  const ids = useId();
  return (
    <div className="grid grid-cols-1 gap-4 md:grid-cols-[12rem_16rem_1fr]">
      <LabelledField id={`${ids}-date`} label="Date">
        <input
          id={`${ids}-date`}
          type="date"
          required
          className={inputClass}
          value={header.entry_date}
          disabled={locked}
          onChange={(e) => onChange('entry_date')(e.target.value)}
        />
      </LabelledField>
      <LabelledField id={`${ids}-ref`} label="Reference">
        <input
          id={`${ids}-ref`}
          type="text"
          maxLength={100}
          className={inputClass}
          placeholder="JE-001"
          value={header.reference}
          disabled={locked}
          onChange={(e) => onChange('reference')(e.target.value)}
        />
      </LabelledField>
      <LabelledField id={`${ids}-memo`} label="Memo">
        <input
          id={`${ids}-memo`}
          type="text"
          maxLength={4000}
          className={inputClass}
          placeholder="What this entry records"
          value={header.memo}
          disabled={locked}
          onChange={(e) => onChange('memo')(e.target.value)}
        />
      </LabelledField>
    </div>
  );
}
