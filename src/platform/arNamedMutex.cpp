// POSIX back end of arNamedMutex: a recursive, robust pthread mutex, either on the heap or in a
// shm_open() object that every process of the machine maps. Robustness is what lets the next
// taker go on when a holder was killed (pthread reports EOWNERDEAD and we make it consistent).
// Limits: a shared object is created with mode 0600, so it is shared by one user's processes;
// the object is never removed by use, since a process removing it would split later users from
// earlier ones. Depends on pthread and librt only.
#include "arNamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace {

constexpr uint32_t kMagic = 0x6b764c6bu;  // written last: a mapping without it was never set up
constexpr uint32_t kVersion = 1;

struct SharedBlock {
  std::atomic<uint32_t> magic;
  uint32_t version;
  uint32_t size;
  pthread_mutex_t mutex;
};

int makeAttributes(pthread_mutexattr_t* a, bool shared) {
  int rc = pthread_mutexattr_init(a);
  if (rc) return rc;
  rc = pthread_mutexattr_settype(a, PTHREAD_MUTEX_RECURSIVE);
  if (!rc) rc = pthread_mutexattr_setrobust(a, PTHREAD_MUTEX_ROBUST);
  if (!rc && shared) rc = pthread_mutexattr_setpshared(a, PTHREAD_PROCESS_SHARED);
  if (rc) pthread_mutexattr_destroy(a);
  return rc;
}

// The attributes of every process-local mutex, made once: locks are made per database node.
struct LocalAttributes {
  pthread_mutexattr_t a;
  int rc;
  LocalAttributes() : rc(makeAttributes(&a, false)) {}
};

int initMutex(pthread_mutex_t* m, bool shared) {
  if (!shared) {
    static const LocalAttributes local;
    return local.rc ? local.rc : pthread_mutex_init(m, &local.a);
  }
  pthread_mutexattr_t a;
  int rc = makeAttributes(&a, true);
  if (rc) return rc;
  rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

}  // namespace

arNamedMutex::~arNamedMutex() {
  _close();
}

void arNamedMutex::_close() {
  if (_mapped) {
    // The shared mutex lives on for the other processes; only our view of it goes.
    munmap(_mapping, sizeof(SharedBlock));
  } else if (_mutex) {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(_mutex));
  }
  _mutex = nullptr;
  _mapping = nullptr;
  _mapped = false;
}

int arNamedMutex::openAnonymous() {
  static_assert(sizeof(pthread_mutex_t) <= sizeof(_local) && alignof(pthread_mutex_t) <= 8,
                "the object's room must hold a pthread_mutex_t");
  _close();
  auto* m = new (_local) pthread_mutex_t;
  const int rc = initMutex(m, false);
  if (rc) return _error = rc;
  _mutex = m;
  return _error = 0;
}

std::string arNamedMutex::shmName(const std::string& name) {
  static const std::string prefix = "Global\\";
  std::string rest =
      name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
  for (char& c : rest)
    if (c == '\\') c = '_';
  return "/" + rest;
}

int arNamedMutex::remove(const std::string& name) {
  return shm_unlink(shmName(name).c_str()) == 0 ? 0 : errno;
}

int arNamedMutex::openShared(const std::string& name) {
  _close();
  const std::string shm = shmName(name);
  if (shm.size() < 2 || shm.find('/', 1) != std::string::npos || shm.size() > 255)
    return _error = EINVAL;

  const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return _error = errno;

  // flock serialises the first set-up between processes racing to create the object; the
  // kernel drops it if a creator dies half-way, and the next opener then finishes the job.
  int rc = 0;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      rc = errno;
      break;
    }
  }
  void* p = MAP_FAILED;
  struct stat st;
  if (!rc && fstat(fd, &st) != 0) rc = errno;
  if (!rc && st.st_size != 0 && st.st_size != off_t(sizeof(SharedBlock))) rc = EEXIST;
  if (!rc && st.st_size == 0 && ftruncate(fd, sizeof(SharedBlock)) != 0) rc = errno;
  if (!rc) {
    p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) rc = errno;
  }
  if (!rc) {
    auto* block = static_cast<SharedBlock*>(p);
    const uint32_t magic = block->magic.load(std::memory_order_acquire);
    if (magic == 0) {
      block->version = kVersion;
      block->size = sizeof(SharedBlock);
      rc = initMutex(&block->mutex, true);
      if (!rc) block->magic.store(kMagic, std::memory_order_release);
    } else if (magic != kMagic || block->version != kVersion ||
               block->size != sizeof(SharedBlock)) {
      rc = EEXIST;
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  if (rc) {
    if (p != MAP_FAILED) munmap(p, sizeof(SharedBlock));
    return _error = rc;
  }
  _mapping = p;
  _mutex = &static_cast<SharedBlock*>(p)->mutex;
  _mapped = true;
  return _error = 0;
}

namespace {
int timedLock(pthread_mutex_t* m, int ms) {
  // The real-time clock only sets the length of one slice of a wait, so a clock step does no
  // harm; pthread_mutex_timedlock is also the form thread sanitizers understand.
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += long(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_mutex_timedlock(m, &deadline);
}
}  // namespace

arNamedMutex::Status arNamedMutex::lock(int ms, int* error) {
  int ignored;
  if (!error) error = &ignored;
  *error = 0;
  if (!_mutex) {
    *error = EINVAL;
    return Status::invalid;
  }
  auto* m = static_cast<pthread_mutex_t*>(_mutex);
  // Uncontended and recursive takes need no clock reading.
  int rc = pthread_mutex_trylock(m);
  bool tookOver = false;
  if (rc == EBUSY) {
    rc = timedLock(m, ms);
    if (rc == EOWNERDEAD) {
      // Taken over in the timed wait: made consistent, given back and taken again below. A
      // thread checker models the take of an abandoned mutex through trylock but not through
      // the timed wait, and would otherwise lose this hold and every ordering it gives.
      pthread_mutex_consistent(m);
      pthread_mutex_unlock(m);
      tookOver = true;
      rc = pthread_mutex_trylock(m);
      if (rc == EBUSY) rc = timedLock(m, ms);
    }
  }
  *error = rc;
  switch (rc) {
    case 0:
      return tookOver ? Status::abandoned : Status::ok;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      *error = 0;
      return Status::abandoned;
    case ETIMEDOUT:
      return Status::timedOut;
    case EINVAL:
    case ENOTRECOVERABLE:
      return Status::invalid;
    default:
      return Status::failed;
  }
}

int arNamedMutex::unlock() {
  if (!_mutex) return EINVAL;
  return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(_mutex));
}
