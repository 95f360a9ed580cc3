// The window shell's context: what the host asks of the window (size state, quitting) and of
// the native dialogs. The real window implements it on GTK; the bridge harness has a
// window-less one.
#pragma once

#include <string>

#include "corb/error.h"

namespace corb::desktop {

class Context {
 public:
  virtual ~Context() = default;

  virtual void Minimise() = 0;
  virtual void Maximise() = 0;
  virtual void Unmaximise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual bool IsMaximised() = 0;
  // Ends the shell's run; the process then exits.
  virtual void Quit() = 0;

  // Native dialogs: the chosen path, "" when cancelled, or the error when no dialog could be
  // shown. Each call blocks until the user answers.
  virtual Result<std::string> OpenFileDialog(const std::string& title) = 0;
  virtual Result<std::string> SaveFileDialog(const std::string& title,
                                             const std::string& suggestedName) = 0;
  virtual Result<std::string> ChooseFolder(const std::string& title) = 0;
};

}  // namespace corb::desktop
