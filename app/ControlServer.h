#pragma once
// The running program's control socket: a local socket only the same user may open, in the user's runtime
// folder, named after the program's data folder. Each connection carries one request line and gets one
// answer line (control/ControlProtocol.h); its command runs in the link's queue like a click, so it never
// interleaves with the operator's exchanges on the wire. A `watch` connection then hears of every change.
//
// Bad clients cost bounded memory and never hold the window up: a line longer than MaxRequestBytes is
// refused, a client that says nothing for IdleMs is dropped, more than MaxClients at once are refused, a
// watcher that does not read is dropped once MaxPendingBytes wait for it. A client that goes while its
// command runs loses only the answer: the operation goes on to its end on the wire.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <list>
#include <string>

#include "control/ControlRun.h"
#include "link/UnitChanges.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

class TControlServer : public QObject {
 public:
  static constexpr int MaxClients = 16;
  static constexpr int IdleMs = 5000;
  static constexpr qint64 MaxPendingBytes = 256 * 1024;

  TControlServer(TControlHost& host, const std::string& socketPath);
  ~TControlServer() override;

  // False when another program already serves this data folder, or the socket cannot be made.
  bool Listening() const;
  int Clients() const { return int(clients_.size()); }
  void Broadcast(const TUnitChange& change);

 private:
  struct TClient {
    QPointer<QLocalSocket> Socket;
    QByteArray Buffer;
    QTimer* Idle = nullptr;
    bool Asked = false;  // its request line has come
    bool Watching = false;
  };
  void Accept();
  void Read(TClient* client);
  void Handle(TClient* client, const std::string& line);
  void Reply(TClient* client, const std::string& line, bool close);
  void Drop(TClient* client);
  TClient* Find(QLocalSocket* socket);

  TControlHost& host_;
  QLocalServer* server_;
  std::list<TClient> clients_;
};
