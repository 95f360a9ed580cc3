// The texts of a resource's pages, made from its title and singular.
import type { ResourceDef } from './types';

export function resourceTexts({ title, singular }: Pick<ResourceDef, 'title' | 'singular'>) {
  const lower = singular.toLowerCase();
  return {
    listDescription: `Manage your ${title.toLowerCase()}`,
    newTitle: `New ${singular}`,
    editTitle: `Edit ${singular}`,
    newDescription: `Create a new ${lower}`,
    editDescription: `Update this ${lower}`,
    createLabel: `Create ${singular}`,
    /** The drawer's and the edit page's submit labels differ in case. */
    drawerSaveLabel: 'Save changes',
    pageSaveLabel: 'Save Changes',
    deleteTitle: `Delete ${lower}`,
    deleteMessage: `This will delete this ${lower}. This action cannot be undone.`,
    bulkDeleteTitle: `Delete ${lower}s`,
    bulkDeleteMessage: (count: number) => `Delete ${count} ${lower}(s)? This cannot be undone.`,
  };
}

/** The list page's route of a model ("/app/contacts"). */
export function listRoute(model: string): string {
  return `/app/${model}`;
}
