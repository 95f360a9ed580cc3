// The shell's context on GTK: what the host asks of the window and of the native dialogs. Each
// operation runs on the GTK thread whichever thread asks.
#pragma once

#include <string>

#include "context.h"
#include "shell/shell_state.h"

namespace corb::desktop {

class GtkContext final : public Context {
 public:
  explicit GtkContext(Shell* shell) : shell_(shell) {}

  void Minimise() override;
  void Maximise() override;
  void Unmaximise() override;
  void ToggleMaximise() override;
  bool IsMaximised() override;
  void Quit() override;
  Result<std::string> OpenFileDialog(const std::string& title) override;
  Result<std::string> SaveFileDialog(const std::string& title,
                                     const std::string& suggestedName) override;
  Result<std::string> ChooseFolder(const std::string& title) override;

 private:
  Shell* shell_;
};

}  // namespace corb::desktop
