// The server end of a named pipe, serving one client from a thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

class PipeServer {
 public:
  enum class Ending {
    kKeptOpen,           // the pipe stays open until Stop
    kClosedAfterReading  // closed as soon as the client has read every byte
  };

  PipeServer() = default;
  ~PipeServer() { Stop(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // A pipe name of this run's own, ending in `suffix`, so that two checks never meet.
  static std::string NameFor(const std::string& suffix);

  // Creates the pipe `name` (\\.\pipe\...) and waits on the thread for one client, to
  // which it writes `bytes`. Gives 0, or the last error of CreateNamedPipeA.
  DWORD Start(const std::string& name, std::string bytes, Ending ending);

  // Closes the pipe and ends the thread, wherever it is.
  void Stop();

 private:
  void Serve();

  std::string name_;
  std::string bytes_;
  Ending ending_ = Ending::kKeptOpen;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE stopEvent_ = nullptr;
  std::atomic<bool> connected_{false};
  std::thread thread_;
};
