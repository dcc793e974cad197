/*
 * Keeps two lock flags, one from the screen saver and one from logind, fed by asynchronous D-Bus
 * calls. The constructor registers a query over the flags and asks both services once; after that
 * the flags change through answers to the questions Refresh sends. Each service has an open flag
 * that holds back a second question while one is out. Logind takes two steps, first the session's
 * object path, then its LockedHint, and the path is kept for later rounds.
 */
#include "app/system/SessionLock.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "base/sys/SysPaths.h"

namespace app {

namespace {

const char* const kScreenSaverService = "org.freedesktop.ScreenSaver";
const char* const kScreenSaverPath = "/org/freedesktop/ScreenSaver";
const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";
const char* const kLogindSession = "org.freedesktop.login1.Session";
const char* const kProperties = "org.freedesktop.DBus.Properties";

// An answer is waited for at most this long; then the question may be asked again.
constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

TSessionLockWatch::TSessionLockWatch(const QDBusConnection& Session, const QDBusConnection& System)
    : session_(Session), system_(System) {
  // The query holds its own reference to the state instead of this, so the flags it reads stay
  // alive for as long as base keeps the lambda.
  registration_ = base::RegisterWorkstationLockedQuery(
      [state = state_] { return state->ScreenSaver.load() || state->Logind.load(); });
  Refresh();
}

TSessionLockWatch::TSessionLockWatch() : TSessionLockWatch(QDBusConnection::sessionBus(), QDBusConnection::systemBus()) {}

TSessionLockWatch::~TSessionLockWatch() { base::UnregisterWorkstationLockedQuery(registration_); }

bool TSessionLockWatch::Locked() const { return state_->ScreenSaver.load() || state_->Logind.load(); }

void TSessionLockWatch::Refresh() {
  if (!screenSaverOpen_) AskScreenSaver();
  if (!logindOpen_ && !logindAbsent_) AskLogind();
}

void TSessionLockWatch::AskScreenSaver() {
  if (!session_.isConnected()) return;
  QDBusMessage question =
      QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, "GetActive");
  auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(question, kAnswerTimeoutMs), &context_);
  screenSaverOpen_ = true;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<bool> reply = *w;
    // A failed or timed-out answer writes false, replacing an earlier true.
    state_->ScreenSaver = reply.isValid() && reply.value();
    screenSaverOpen_ = false;
    w->deleteLater();
  });
}

void TSessionLockWatch::AskLogind() {
  if (!system_.isConnected()) return;
  logindOpen_ = true;
  if (sessionPath_.isEmpty()) {
    QDBusMessage question = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "GetSessionByPID");
    question << static_cast<uint32_t>(getpid());
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(question, kAnswerTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* w) {
      QDBusPendingReply<QDBusObjectPath> reply = *w;
      w->deleteLater();
      // Cleared before the second step: AskLogind sets it again when it sends the LockedHint
      // question, and if the bus has gone by then, a later Refresh is still free to ask.
      logindOpen_ = false;
      if (!reply.isValid()) {
        // No logind, or no session of ours: unlocked, and not asked again (a process gets no session later).
        logindAbsent_ = true;
        return;
      }
      sessionPath_ = reply.value().path();
      AskLogind();
    });
    return;
  }
  QDBusMessage question = QDBusMessage::createMethodCall(kLogindService, sessionPath_, kProperties, "Get");
  // Get takes the interface and the property's name and answers with a D-Bus variant, which is why
  // the reply is unwrapped twice below.
  question << QString(kLogindSession) << QString("LockedHint");
  auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(question, kAnswerTimeoutMs), &context_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusVariant> reply = *w;
    state_->Logind = reply.isValid() && reply.value().variant().toBool();
    logindOpen_ = false;
    w->deleteLater();
  });
}

}  // namespace app
