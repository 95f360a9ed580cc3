// App: the one object whose methods the interface calls through the bridge. It owns the
// credential store, and once start-up has run, the shell's context and the sync engine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context.h"
#include "corb/error.h"
#include "corb/json.h"
#include "keychain.h"
#include "sync/engine.h"
#include "sync/session.h"
#include "update.h"

namespace corb::desktop {

inline constexpr const char* kEngineNotInitialized = "sync engine not initialized";

// The synchronised tables, in the order the engine visits them: each line table comes
// directly ahead of its document table.
const std::vector<std::string>& syncTables();

// Writes one whole line to standard output. Every stdout writer of the program goes through
// it, so lines never interleave (the bridge harness shares stdout with its answers).
void writeStdoutLine(const std::string& line);

// An answer already written as JSON text.
struct JsonText {
  std::string text;
};

class App {
 public:
  App(std::shared_ptr<Keychain> kc, std::shared_ptr<UpdateService> updates);

  // Chooses the server address and store path, opens the engine and starts auto-sync. Called
  // once by the shell on a thread of its own while calls may already arrive.
  void startup(std::shared_ptr<Context> ctx);

  // Tokens.
  Error SetToken(const std::string& key, const std::string& value);
  std::string GetToken(const std::string& key);
  Error DeleteToken(const std::string& key);
  // Renews the tokens with the stored refresh token, one renewal at a time shared with the
  // engine, and stores both: {"access_token": "..."}, or the server's error text.
  Result<Json> RefreshSession();

  // Window and files.
  void MinimiseWindow();
  void MaximiseWindow();
  void UnmaximiseWindow();
  void ToggleMaximise();
  void CloseWindow();
  bool IsMaximised();
  Result<std::string> OpenFileDialog(const std::string& title);
  Result<std::string> SaveFileDialog(const std::string& title, const std::string& suggestedName);
  Result<std::string> ChooseFolder(const std::string& title);
  Result<std::string> SaveFile(const std::string& title, const std::string& suggestedName,
                               const std::string& base64Data);
  std::string GetPlatform();
  std::string GetAppVersion();

  // Local data.
  Error LocalCreate(const std::string& table, const std::string& id, const Json& record);
  Error LocalUpdate(const std::string& table, const std::string& id, const Json& record);
  Error LocalDelete(const std::string& table, const std::string& id);
  Result<Json> LocalGet(const std::string& table, const std::string& id);
  Result<JsonText> LocalList(const std::string& table);

  // Sync, status and changes.
  Result<Json> Sync(const std::vector<std::string>& tables);
  Result<Json> SyncNow();
  Json GetSyncStatus();
  std::vector<std::string> GetSyncTables();
  Error SetOfflineMode(bool on);
  Error SetAutoSync(bool on);
  Result<int64_t> PendingCount();
  Result<Json> GetPendingChanges();
  Error ConfirmChange(const std::string& table, const std::string& id);
  Error RevertChange(const std::string& table, const std::string& id);
  Error RevertAll();
  Error ResolveConflict(const std::string& table, const std::string& id, const Json& record,
                        int64_t version);
  // Called by the interface right after a sign-in: the first sync starts at once.
  void SyncAfterSignIn();

  // Document command queue.
  Result<Json> QueueCommands(const std::vector<sync::CommandInput>& commands);
  Result<Json> GetQueuedCommands();
  Error DiscardCommand(const std::string& id);
  Error RetryCommand(const std::string& id);
  Result<Json> FlushCommands();

  // Updates.
  bool UpdatesConfigured();
  Result<Json> CheckForUpdate();
  Error InstallUpdate();

  std::string apiURL();
  std::shared_ptr<sync::Engine> engine();

 private:
  std::shared_ptr<Context> context();

  // ctx and sync are written once by startup and read by every call; the lock makes a reader
  // see either nothing or the complete value.
  mutable std::mutex mu_;
  std::shared_ptr<Context> ctx_;
  const std::shared_ptr<Keychain> kc_;
  std::shared_ptr<sync::Engine> sync_;
  std::shared_ptr<sync::SessionRenewer> renewer_;
  std::string apiURL_;
  const std::shared_ptr<UpdateService> updates_;
};

// The server address: VITE_API_URL when non-empty, else the build default, else the local one.
std::string chooseAPIURL(const std::string& envValue, const std::string& buildDefault);
// <config folder, else home folder, else "">/corbellane-app/sync.db
std::string defaultStorePath();

}  // namespace corb::desktop
