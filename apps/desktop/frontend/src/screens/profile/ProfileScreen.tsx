import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { useConfirm } from '../../lib/confirm';
import { useMe, type UserRecord } from '../../lib/session';
import { PageHeader } from '../../lib/ui/PageHeader';
import { Spinner } from '../../lib/ui/Spinner';
import { useSignOut } from '../../shell/useSignOut';
import { PasswordStrength } from './PasswordStrength';
import { MIN_LENGTH } from './passwordStrength';
import { useDeleteAccount, useProfileSaving, useSaveProfile, useSetAvatar } from './profileApi';
import { TwoFactorCard } from './TwoFactorCard';
import {
  Card,
  LabelledField,
  buttonClass,
  dangerButtonClass,
  describedBy,
  inputClass,
  primaryButtonClass,
  textareaClass,
} from '../../lib/ui/form';

const DELETE_MESSAGE =
  'Permanently remove your account and all associated data. This action cannot be undone.';

interface DetailValues {
  first_name: string;
  last_name: string;
  email: string;
  job_title: string;
  bio: string;
}

function valuesFrom(user: UserRecord | undefined): DetailValues {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    first_name: text(user?.first_name),
    last_name: text(user?.last_name),
    email: text(user?.email),
    job_title: text(user?.job_title),
    bio: text(user?.bio),
  };
}

/** The problem with a new password and its repetition, or null when it may be sent. */
export function passwordProblem(password: string, repeated: string): string | null {
  if (Array.from(password).length < MIN_LENGTH) return 'Password must be at least 8 characters';
  if (password !== repeated) return 'Passwords do not match';
  return null;
}

export default function ProfileScreen() {
  const me = useMe();
  const save = useSaveProfile();
  const saving = useProfileSaving();
  const [values, setValues] = useState<DetailValues>(() => valuesFrom(me));

  // Refilled whenever the user record changes, so a save followed by the refetch shows what the
  // server stored.
  useEffect(() => setValues(valuesFrom(me)), [me]);

  const set = (key: keyof DetailValues) => (value: string) =>
    setValues((v) => ({ ...v, [key]: value }));

  const savePersonal = (e: FormEvent) => {
    e.preventDefault();
    save.mutate({
      first_name: values.first_name,
      last_name: values.last_name,
      email: values.email,
    });
  };
  const saveProfessional = (e: FormEvent) => {
    e.preventDefault();
    save.mutate({ job_title: values.job_title, bio: values.bio });
  };

  return (
    <>
      <PageHeader
        title="Profile"
        description="Manage your personal details, job profile, and password."
      />
      <div className="grid max-w-4xl gap-6">
        <IdentityCard user={me} />

        <Card
          id="personal"
          title="Personal information"
          description="Your name and primary email address."
        >
          <form onSubmit={savePersonal} className="grid gap-4">
            <div className="grid gap-4 sm:grid-cols-2">
              <LabelledField id="profile-first-name" label="First name">
                <input
                  id="profile-first-name"
                  className={inputClass}
                  autoComplete="given-name"
                  value={values.first_name}
                  onChange={(e) => set('first_name')(e.target.value)}
                />
              </LabelledField>
              <LabelledField id="profile-last-name" label="Last name">
                <input
                  id="profile-last-name"
                  className={inputClass}
                  autoComplete="family-name"
                  value={values.last_name}
                  onChange={(e) => set('last_name')(e.target.value)}
                />
              </LabelledField>
            </div>
            <LabelledField id="profile-email" label="Email">
              <input
                id="profile-email"
                type="email"
                className={inputClass}
                autoComplete="email"
                value={values.email}
                onChange={(e) => set('email')(e.target.value)}
              />
            </LabelledField>
            <div>
              <button type="submit" className={primaryButtonClass} disabled={saving}>
                Save changes
              </button>
            </div>
          </form>
        </Card>

        <Card
          id="professional"
          title="Professional information"
          description="What you do, and a short bio teammates and customers can see."
        >
          <form onSubmit={saveProfessional} className="grid gap-4">
            <LabelledField id="profile-job-title" label="Job title">
              <input
                id="profile-job-title"
                className={inputClass}
                placeholder="Software Engineer"
                autoComplete="organization-title"
                value={values.job_title}
                onChange={(e) => set('job_title')(e.target.value)}
              />
            </LabelledField>
            <LabelledField id="profile-bio" label="Bio">
              <textarea
                id="profile-bio"
                rows={4}
                className={textareaClass}
                placeholder="A short bio about yourself..."
                value={values.bio}
                onChange={(e) => set('bio')(e.target.value)}
              />
            </LabelledField>
            <div>
              <button type="submit" className={primaryButtonClass} disabled={saving}>
                Save changes
              </button>
            </div>
          </form>
        </Card>

        <PasswordCard user={me} />
        <TwoFactorCard />
        <DeleteAccountCard />
      </div>
    </>
  );
}

function IdentityCard({ user }: { user: UserRecord | undefined }) {
  const setAvatar = useSetAvatar();
  const chooser = useRef<HTMLInputElement>(null);
  const first = typeof user?.first_name === 'string' ? user.first_name : '';
  const initial = first ? first.charAt(0).toUpperCase() : '?';
  const fullName = [user?.first_name, user?.last_name].filter(Boolean).join(' ');
  const avatar = typeof user?.avatar === 'string' && user.avatar !== '' ? user.avatar : null;

  const onChosen = async (file: File | undefined) => {
    if (!file) return;
    try {
      await setAvatar.mutateAsync(file);
    } catch {
      // The old avatar stays.
    } finally {
      if (chooser.current) chooser.current.value = '';
    }
  };

  return (
    <section
      aria-label="Identity"
      className="flex flex-wrap items-center gap-5 rounded-[var(--radius)] border border-line bg-surface p-5"
    >
      {avatar ? (
        <img src={avatar} alt="" className="size-20 rounded-full object-cover" />
      ) : (
        <div
          aria-hidden="true"
          className="flex size-20 items-center justify-center rounded-full bg-accent text-3xl font-semibold text-on-accent"
        >
          {initial}
        </div>
      )}
      <div className="min-w-0 flex-1">
        <div className="truncate text-lg font-semibold text-fg">{fullName}</div>
        <div className="truncate text-sm text-fg-2">{user?.email ?? ''}</div>
        {user?.role && (
          <div className="mt-1 text-xs font-semibold tracking-wider text-accent uppercase">
            {user.role}
          </div>
        )}
      </div>
      <input
        ref={chooser}
        type="file"
        accept="image/*"
        className="sr-only"
        tabIndex={-1}
        aria-hidden="true"
        onChange={(e) => void onChosen(e.target.files?.[0])}
        data-testid="avatar-file"
      />
      <button
        type="button"
        className={buttonClass}
        disabled={setAvatar.isPending}
        onClick={() => chooser.current?.click()}
      >
        {setAvatar.isPending && <Spinner />}
        Upload new
      </button>
    </section>
  );
}

function PasswordCard({ user }: { user: UserRecord | undefined }) {
  const save = useSaveProfile();
  const saving = useProfileSaving();
  const [password, setPassword] = useState('');
  const [repeated, setRepeated] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const about = useMemo(
    () =>
      [user?.first_name, user?.last_name, user?.email].map((v) => (typeof v === 'string' ? v : '')),
    [user?.first_name, user?.last_name, user?.email],
  );

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setProblem(null);
    const found = passwordProblem(password, repeated);
    if (found) {
      setProblem(found);
      return;
    }
    try {
      await save.mutateAsync({ password });
      setPassword('');
      setRepeated('');
    } catch {
      // A failed save keeps what was typed; the button is usable again.
    }
  };

  return (
    <Card
      id="password"
      title="Password"
      description="Choose a new password that's at least 8 characters long."
    >
      <form onSubmit={(e) => void submit(e)} className="grid gap-4" noValidate>
        <div className="grid gap-4 sm:grid-cols-2">
          <LabelledField id="profile-new-password" label="New password">
            <input
              id="profile-new-password"
              type="password"
              className={inputClass}
              placeholder="At least 8 characters"
              autoComplete="new-password"
              value={password}
              aria-describedby={password ? 'password-strength' : undefined}
              onChange={(e) => setPassword(e.target.value)}
            />
          </LabelledField>
          <LabelledField id="profile-confirm-password" label="Confirm password">
            <input
              id="profile-confirm-password"
              type="password"
              className={inputClass}
              placeholder="Re-enter your password"
              autoComplete="new-password"
              value={repeated}
              aria-describedby={describedBy('profile-confirm-password', null, problem)}
              onChange={(e) => setRepeated(e.target.value)}
            />
          </LabelledField>
        </div>
        <PasswordStrength value={password} about={about} />
        {problem && (
          <p id="profile-confirm-password-problem" role="alert" className="text-sm text-danger">
            {problem}
          </p>
        )}
        <div>
          <button type="submit" className={primaryButtonClass} disabled={saving}>
            {save.isPending && <Spinner />}
            Update password
          </button>
        </div>
      </form>
    </Card>
  );
}

function DeleteAccountCard() {
  const confirm = useConfirm();
  const remove = useDeleteAccount();
  const signOut = useSignOut();

  const onDelete = async () => {
    const yes = await confirm({
      title: 'Delete account',
      message: DELETE_MESSAGE,
      danger: true,
      confirmLabel: 'Delete account',
    });
    if (!yes) return;
    try {
      await remove.mutateAsync();
    } catch {
      // The account is still there: stay signed in.
      return;
    }
    await signOut();
  };

  return (
    <Card id="delete-account" tone="danger" title="Delete account" description={DELETE_MESSAGE}>
      <button
        type="button"
        className={dangerButtonClass}
        disabled={remove.isPending}
        onClick={() => void onDelete()}
      >
        {remove.isPending && <Spinner />}
        Delete account
      </button>
    </Card>
  );
}
