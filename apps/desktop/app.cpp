/*
 * Passes the interface's calls on to the credential store, the window context, the sync engine or
 * the updater, and turns their answers into JSON where needed. startup fills in the shared
 * pointers one by one under mu_ while calls may already be arriving. A call copies the pointer it
 * needs under the lock and works on the copy after letting go, so a long dialog or sync does not
 * hold up other calls. A pointer still unset is an ordinary state: window commands do nothing,
 * dialogs and most engine calls answer Unavailable, and a few engine calls answer with an empty
 * value instead.
 */
#include "app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "build_settings.h"
#include "corb/base64.h"
#include "corb/fs.h"
#include "corb/models.h"
#include "paths.h"

namespace corb::desktop {

namespace {

constexpr auto kAutoSyncInterval = std::chrono::seconds(30);

// getenv answers null for an unset variable, and a std::string must not be built from null. Unset
// and empty both come out as "", which chooseAPIURL treats alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Starts from Json::array() because a default Json is null: an empty list must reach the page as
// [].
Json listJson(const auto& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(sync::toJson(item));
  return out;
}

}  // namespace

const std::vector<std::string>& syncTables() {
  // The static is filled on the first call and lives until the program ends, so the returned
  // reference stays valid for callers that keep it.
  static const std::vector<std::string> tables = corb::models::hostSyncedNames();
  return tables;
}

void writeStdoutLine(const std::string& line) {
  static std::mutex mu;
  // The lock spans the text, the newline and the flush. Without the flush a line could sit in the
  // buffer when stdout is a pipe, and the reader would go on waiting for it.
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A chosen value is used exactly as given: nothing is trimmed or checked, so even a single blank
// in the variable counts as non-empty and wins.
std::string chooseAPIURL(const std::string& envValue, const std::string& buildDefault) {
  if (!envValue.empty()) return envValue;
  if (!buildDefault.empty()) return buildDefault;
  return "http://localhost:8080/api";
}

// Builds the path and nothing more; no folder is created here.
std::string defaultStorePath() {
  std::string base = userConfigDir();
  if (base.empty()) base = homeDir();
  return joinPath(joinPath(base, "corbellane-app"), "sync.db");
}

// Both services are const members, used without mu_ and without a null check, so the caller must
// pass real objects.
App::App(std::shared_ptr<Keychain> kc, std::shared_ptr<UpdateService> updates)
    : kc_(std::move(kc)), updates_(std::move(updates)) {}

void App::startup(std::shared_ptr<Context> ctx) {
  {
    // The context is published before the engine is opened, so window commands and dialogs work
    // while the store is opening and also when opening fails.
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
  }
  std::string url = chooseAPIURL(env("VITE_API_URL"), build::kDefaultAPIURL);
  {
    std::lock_guard lock(mu_);
    apiURL_ = url;
  }
  // The callbacks below capture this copy and not the App, so the store lives as long as the
  // engine or the renewer holds them.
  std::shared_ptr<Keychain> kc = kc_;
  sync::TokenSource tokens = [kc]() -> Result<std::string> {
    // The token is looked up each time the source is asked, so one saved through SetToken is
    // picked up without telling the engine. A failed lookup becomes an empty token, not an error.
    auto token = kc->Get("access_token");
    return token.err ? std::string() : token.value;
  };
  // The engine and RefreshSession renew through this one object, so a refresh token is never
  // presented twice.
  auto renewer = std::make_shared<sync::SessionRenewer>(
      url, sync::TokenStore{.get = [kc](const std::string& key) -> Result<std::string> {
                              // A missing entry is no token, as for the engine's source.
                              auto value = kc->Get(key);
                              return value.err ? std::string() : value.value;
                            },
                            .set = [kc](const std::string& key,
                                        const std::string& value) { return kc->Set(key, value); }});
  {
    // Set before the engine is opened, so RefreshSession works even if opening fails.
    std::lock_guard lock(mu_);
    renewer_ = renewer;
  }
  sync::TokenRenewer renew = [renewer](const std::string& staleToken) {
    return renewer->renew(staleToken);
  };
  // Opening runs without the lock. Calls that arrive meanwhile find sync_ null and answer at once
  // instead of waiting.
  auto opened = sync::Engine::Open(defaultStorePath(), url, std::move(tokens), std::move(renew));
  if (opened.err) {
    // The program carries on without an engine: sync_ stays null for good, and guarded calls keep
    // answering kEngineNotInitialized.
    writeStdoutLine("[sync] open failed: " + opened.err.message());
    return;
  }
  {
    std::lock_guard lock(mu_);
    // Copied, not moved, since opened.value is used again below. From here on calls can reach the
    // engine, even before auto-sync has started.
    sync_ = opened.value;
  }
  opened.value->StartAutoSync(syncTables(), kAutoSyncInterval);
}

// The returned copy keeps the context alive while a dialog waits for the user, long after the lock
// is gone.
std::shared_ptr<Context> App::context() {
  std::lock_guard lock(mu_);
  return ctx_;
}

std::shared_ptr<sync::Engine> App::engine() {
  std::lock_guard lock(mu_);
  return sync_;
}

std::string App::apiURL() {
  std::lock_guard lock(mu_);
  return apiURL_;
}

// ---- Tokens

Error App::SetToken(const std::string& key, const std::string& value) {
  return kc_->Set(key, value);
}

// A missing entry and a failed read both come back as "", so the caller cannot tell them apart.
std::string App::GetToken(const std::string& key) {
  auto value = kc_->Get(key);
  return value.err ? std::string() : value.value;
}

Error App::DeleteToken(const std::string& key) {
  return kc_->Delete(key);
}

Result<Json> App::RefreshSession() {
  std::shared_ptr<sync::SessionRenewer> renewer;
  {
    std::lock_guard lock(mu_);
    renewer = renewer_;
  }
  if (!renewer)
    return fail(ErrorCode::Unavailable,
                "the session cannot be renewed before start-up has finished");
  // The renewer writes the new tokens through the TokenStore built in startup, so nothing is
  // stored here.
  sync::Renewal renewal = renewer->renew();
  if (renewal.outcome != sync::RenewalOutcome::Renewed) return renewal.err;
  return Json{{"access_token", renewal.accessToken}};
}

// ---- Window and files

void App::MinimiseWindow() {
  if (auto ctx = context()) ctx->Minimise();
}
void App::MaximiseWindow() {
  if (auto ctx = context()) ctx->Maximise();
}
void App::UnmaximiseWindow() {
  if (auto ctx = context()) ctx->Unmaximise();
}
void App::ToggleMaximise() {
  if (auto ctx = context()) ctx->ToggleMaximise();
}
void App::CloseWindow() {
  if (auto ctx = context()) ctx->Quit();
}
bool App::IsMaximised() {
  auto ctx = context();
  // Having no window yet counts as not maximised.
  return ctx && ctx->IsMaximised();
}

namespace {
constexpr const char* kNoWindow = "the window is not ready yet";
}

Result<std::string> App::OpenFileDialog(const std::string& title) {
  auto ctx = context();
  if (!ctx) return fail(ErrorCode::Unavailable, kNoWindow);
  return ctx->OpenFileDialog(title);
}

Result<std::string> App::SaveFileDialog(const std::string& title,
                                        const std::string& suggestedName) {
  auto ctx = context();
  if (!ctx) return fail(ErrorCode::Unavailable, kNoWindow);
  return ctx->SaveFileDialog(title, suggestedName);
}

Result<std::string> App::ChooseFolder(const std::string& title) {
  auto ctx = context();
  if (!ctx) return fail(ErrorCode::Unavailable, kNoWindow);
  return ctx->ChooseFolder(title);
}

Result<std::string> App::SaveFile(const std::string& title, const std::string& suggestedName,
                                  const std::string& base64Data) {
  // The dialog comes first: a cancelled save never looks at the data.
  auto chosen = SaveFileDialog(title, suggestedName);
  if (chosen.err) return Result<std::string>(std::string(), chosen.err);
  // An empty path means the user cancelled. That is a success with "", so the page shows no error.
  if (chosen.value.empty()) return std::string();
  // Decoding comes before the file is opened, so bad base64 leaves an existing file untouched.
  auto bytes = base64Decode(base64Data);
  if (bytes.err) return bytes.err.wrap("decoding file data: ");
  // Written in place: the user chose this very file, and it may be a link or a special file
  // that a replacement would not reach.
  if (files::Failure f = files::writeFile(chosen.value, bytes.value, 0644))
    return fail(files::errnoCode(f.err),
                "writing " + chosen.value + ": " + files::errnoText(f.err));
  return chosen.value;
}

std::string App::GetPlatform() {
  // A constant the pages lay out their title bar and key hints by; it does not follow the
  // system the window happens to run on.
  return "windows";
}

std::string App::GetAppVersion() {
  return build::kVersion;
}

// ---- Local data (guarded: without an engine every call fails)

#define CORB_GUARD(name) \
  auto name = engine();  \
  if (!name) return fail(ErrorCode::Unavailable, kEngineNotInitialized)

Error App::LocalCreate(const std::string& table, const std::string& id, const Json& record) {
  // The macro declares eng as this call's own shared pointer and returns from the method when it
  // is null, so the lines after it need no check and the engine cannot go away during the call.
  CORB_GUARD(eng);
  return eng->LocalCreate(table, id, record);
}

Error App::LocalUpdate(const std::string& table, const std::string& id, const Json& record) {
  CORB_GUARD(eng);
  return eng->LocalUpdate(table, id, record);
}

Error App::LocalDelete(const std::string& table, const std::string& id) {
  CORB_GUARD(eng);
  return eng->LocalDelete(table, id);
}

Result<Json> App::LocalGet(const std::string& table, const std::string& id) {
  CORB_GUARD(eng);
  auto r = eng->LocalGet(table, id);
  if (r.err) return r.err;
  return r;
}

// Takes the engine's list as ready text. The JsonText wrapper tells the dispatcher to pass it on
// as JSON instead of quoting it as a string.
Result<JsonText> App::LocalList(const std::string& table) {
  CORB_GUARD(eng);
  auto r = eng->LocalListText(table);
  if (r.err) return r.err;
  return JsonText{std::move(r.value)};
}

// ---- Sync, status and changes

Result<Json> App::Sync(const std::vector<std::string>& tables) {
  CORB_GUARD(eng);
  return sync::toJson(eng->Sync(tables));
}

Result<Json> App::SyncNow() {
  CORB_GUARD(eng);
  auto r = eng->SyncNow();
  if (r.err) return r.err;
  return sync::toJson(r.value);
}

// Asking for the status is not an error without an engine, so the page can poll it during
// start-up.
Json App::GetSyncStatus() {
  auto eng = engine();
  if (eng) return sync::toJson(eng->Status());
  // Without an engine: the four flags and three counts, and no other member.
  return Json{{"reachable", false}, {"force_offline", false}, {"auto_sync", false},
              {"syncing", false},   {"pending", 0},           {"queued_docs", 0},
              {"rejected_docs", 0}};
}

std::vector<std::string> App::GetSyncTables() {
  return syncTables();
}

Error App::SetOfflineMode(bool on) {
  CORB_GUARD(eng);
  // Leaving offline mode makes the engine catch up on work of its own, which it stops and joins
  // when it goes; the host only passes the switch on.
  return eng->SetForceOffline(on);
}

Error App::SetAutoSync(bool on) {
  CORB_GUARD(eng);
  return eng->SetAutoSync(on);
}

Result<int64_t> App::PendingCount() {
  auto eng = engine();
  // Without an engine the count is zero, not an error.
  if (!eng) return int64_t(0);
  auto r = eng->PendingCount();
  if (r.err) return r.err;
  return r;
}

Result<Json> App::GetPendingChanges() {
  CORB_GUARD(eng);
  auto r = eng->GetPendingChanges();
  if (r.err) return r.err;
  return listJson(r.value);
}

Error App::ConfirmChange(const std::string& table, const std::string& id) {
  CORB_GUARD(eng);
  // Passes on just the error of the push. A change the server refuses can still answer success
  // here; the refusal then shows in GetPendingChanges.
  return eng->PushOne(table, id).err;
}

Error App::RevertChange(const std::string& table, const std::string& id) {
  CORB_GUARD(eng);
  return eng->RevertChange(table, id);
}

Error App::RevertAll() {
  CORB_GUARD(eng);
  return eng->RevertAll();
}

Error App::ResolveConflict(const std::string& table, const std::string& id, const Json& record,
                           int64_t version) {
  CORB_GUARD(eng);
  return eng->ResolveConflict(table, id, record, version);
}

void App::SyncAfterSignIn() {
  // Without an engine there is nothing to start; the sign-in itself has succeeded.
  if (auto eng = engine()) eng->SignedIn();
}

// ---- Document command queue

Result<Json> App::QueueCommands(const std::vector<sync::CommandInput>& commands) {
  CORB_GUARD(eng);
  auto r = eng->QueueCommands(commands);
  if (r.err) return r.err;
  return listJson(r.value);
}

Result<Json> App::GetQueuedCommands() {
  auto eng = engine();
  // Null says there is no engine, while an empty queue answers [].
  if (!eng) return Json(nullptr);
  auto r = eng->ListCommands();
  if (r.err) return r.err;
  return listJson(r.value);
}

Error App::DiscardCommand(const std::string& id) {
  CORB_GUARD(eng);
  return eng->DiscardCommand(id);
}

Error App::RetryCommand(const std::string& id) {
  CORB_GUARD(eng);
  return eng->RetryCommand(id);
}

Result<Json> App::FlushCommands() {
  CORB_GUARD(eng);
  auto r = eng->FlushCommands();
  if (r.err) return r.err;
  Json out = Json::object();
  out["applied"] = r.value.applied;
  out["rejected"] = r.value.rejected;
  return out;
}

#undef CORB_GUARD

// ---- Updates

bool App::UpdatesConfigured() {
  return updates_->Configured();
}

Result<Json> App::CheckForUpdate() {
  return updates_->Check();
}

Error App::InstallUpdate() {
  // The context is fetched now and captured by value, so the updater's callback does not need this
  // App. With no window the callback does nothing.
  auto ctx = context();
  return updates_->Install([ctx] {
    if (ctx) ctx->Quit();
  });
}

}  // namespace corb::desktop
