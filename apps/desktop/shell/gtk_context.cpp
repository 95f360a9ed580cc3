/*
 * Carries out the host's window and dialog requests by passing each to the GTK thread; the window
 * methods wait in onMain until their function has run there.
 */
#include "shell/gtk_context.h"

#include "shell/dialogs.h"
#include "shell/frame.h"
#include "shell/main_thread.h"

namespace corb::desktop {

void GtkContext::Minimise() {
  onMain([this] { gtk_window_iconify(GTK_WINDOW(shell_->window)); });
}
void GtkContext::Maximise() {
  onMain([this] { gtk_window_maximize(GTK_WINDOW(shell_->window)); });
}
void GtkContext::Unmaximise() {
  onMain([this] { gtk_window_unmaximize(GTK_WINDOW(shell_->window)); });
}
void GtkContext::ToggleMaximise() {
  onMain([this] { toggleMaximise(shell_); });
}
bool GtkContext::IsMaximised() {
  // Reads the flag on the same thread whose window-state handler writes it, so no lock is needed.
  return onMain([this] { return shell_->maximised; });
}
void GtkContext::Quit() {
  onMain([] {
    if (gtk_main_level() > 0) gtk_main_quit();  // a second quit while closing does nothing
  });
}

// Not wrapped in onMain: runFileDialog blocks for the answer, and blocking the GTK thread would
// stop the loop that serves the dialog.
Result<std::string> GtkContext::OpenFileDialog(const std::string& title) {
  return runFileDialog(shell_, GTK_FILE_CHOOSER_ACTION_OPEN, title, "");
}
Result<std::string> GtkContext::SaveFileDialog(const std::string& title,
                                               const std::string& suggestedName) {
  return runFileDialog(shell_, GTK_FILE_CHOOSER_ACTION_SAVE, title, suggestedName);
}
Result<std::string> GtkContext::ChooseFolder(const std::string& title) {
  return runFileDialog(shell_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "");
}

}  // namespace corb::desktop
