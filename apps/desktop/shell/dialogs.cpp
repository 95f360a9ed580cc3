/*
 * Joins a blocking call on one thread to a native dialog on the GTK thread through a promise.
 * runFileDialog creates a DialogWait and sleeps on its future, while the function it posts shows
 * the dialog and records the wait in openDialogs. Then either the user's response or
 * cancelOpenDialogs leads to finishDialog, which delivers the answer, deletes the wait and
 * releases the dialog.
 */
#include "shell/dialogs.h"

#include <future>
#include <utility>
#include <vector>

#include "shell/main_thread.h"

namespace corb::desktop {

struct DialogWait {
  Shell* shell = nullptr;
  GtkNativeDialog* dialog = nullptr;
  std::promise<Result<std::string>> done;
};

namespace {

// Answers a dialog's caller and lets the dialog go (GTK thread).
void finishDialog(GtkNativeDialog* dialog, DialogWait* wait, Result<std::string> answer) {
  // Disconnecting comes first so that no later response signal can reach the wait deleted below.
  g_signal_handlers_disconnect_by_data(dialog, wait);
  wait->shell->openDialogs.erase(wait);
  wait->done.set_value(std::move(answer));
  delete wait;
  g_object_unref(dialog);
}

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<DialogWait*>(data);
  // Cancel, like every response other than accept, leaves this empty string as the answer.
  Result<std::string> answer = std::string();
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name)
      answer = std::string(name);
    else
      answer = fail(ErrorCode::Invalid, "the chosen location is not a local file");
    g_free(name);
  }
  finishDialog(dialog, wait, std::move(answer));
}

}  // namespace

Result<std::string> runFileDialog(Shell* s, GtkFileChooserAction action, const std::string& title,
                                  const std::string& suggestedName) {
  auto* wait = new DialogWait;
  wait->shell = s;
  // The future is taken before posting, since the posted function may answer and delete wait at
  // any moment after that.
  auto answer = wait->done.get_future();
  postToMain([s, wait, action, title, suggestedName] {
    // Tested when the function runs on the GTK thread, because closing may have begun after the
    // call was made.
    if (s->closing) {  // the window is gone: as if cancelled
      wait->done.set_value(std::string());
      delete wait;
      return;
    }
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                           : "_Open";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(s->window),
                                                               action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
      gtk_file_chooser_set_create_folders(chooser, TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), wait);
    s->openDialogs.insert(wait);
    wait->dialog = GTK_NATIVE_DIALOG(dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

void cancelOpenDialogs(Shell* s) {
  // A copy is walked because finishDialog erases each wait from openDialogs, which would
  // invalidate an iterator into the set itself.
  std::vector<DialogWait*> open(s->openDialogs.begin(), s->openDialogs.end());
  for (DialogWait* wait : open) {
    GtkNativeDialog* dialog = wait->dialog;
    gtk_native_dialog_hide(dialog);
    finishDialog(dialog, wait, std::string());
  }
}

}  // namespace corb::desktop
