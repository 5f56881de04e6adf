// The system's USB access for the USB cable, through libusb.  A device's
// path is "<bus>-<address>".
#include "cable_usb.h"

#include "platform.h"

#ifdef SCANHOST_HAVE_LIBUSB
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <libusb.h>
#include <map>

namespace {

// Finds USB devices by vendor and product and drives one of them through libusb. The bus object
// owns the library context and lists matching devices; a backend made by it opens one path and
// claims interface 0. The device must be described before any bulk traffic, because that is where
// the endpoint addresses are learned. Control and plain bulk calls block. Queued bulk transfers go
// out under an id and finish only while a wait serves libusb's events, so their buffers must live
// until they are reaped or aborted.
const unsigned CONTROL_TIMEOUT_MS = 1000;

// Bus and address come from enumeration, so a device that is plugged in again may get another
// path.
std::string path_of(libusb_device *dev)
{
    return std::to_string(libusb_get_bus_number(dev)) + "-" +
           std::to_string(libusb_get_device_address(dev));
}

class LibusbBackend : public UsbBackend {
public:
    explicit LibusbBackend(libusb_context *ctx) : ctx_(ctx) {}
    ~LibusbBackend() override { close(); }
    LibusbBackend(const LibusbBackend &) = delete;
    LibusbBackend &operator=(const LibusbBackend &) = delete;
    int open(const std::string &path) override
    {
        // A backend holds one device at a time: opening again first aborts its transfers and drops
        // the old handle.
        close();
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        // Stays ENODEV when no listed device has the path, or when the listing itself fails and n
        // is negative.
        int err = ENODEV;
        for (ssize_t i = 0; i < n; ++i)
            if (path_of(list[i]) == path) {
                int rc = libusb_open(list[i], &handle_);
                err = rc == 0 ? 0 : rc == LIBUSB_ERROR_ACCESS ? EACCES : EIO;
                break;
            }
        // An opened handle keeps its own reference to the device, so the whole list can be
        // unreferenced and freed here.
        libusb_free_device_list(list, 1);
        // A failed claim undoes the open, so handle_ is null again whenever open() answers an
        // error.
        if (err == 0 && libusb_claim_interface(handle_, 0) != 0) {
            libusb_close(handle_);
            handle_ = nullptr;
            err = EBUSY;
        }
        return err;
    }
    void close() override
    {
        // Transfers in flight use the handle, so they are cancelled and waited for before it goes.
        abort();
        if (handle_) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        handle_ = nullptr;
    }
    // False when nothing is open or a descriptor cannot be read; a string that cannot be read only
    // leaves its field as it was.
    bool describe(UsbDescription &d) override
    {
        if (!handle_)
            return false;
        libusb_device *dev = libusb_get_device(handle_);
        libusb_device_descriptor dd;
        if (libusb_get_device_descriptor(dev, &dd) != 0)
            return false;
        d.vendor = dd.idVendor;
        d.product = dd.idProduct;
        d.release = dd.bcdDevice;
        unsigned char text[256];
        if (dd.iProduct &&
            libusb_get_string_descriptor_ascii(handle_, dd.iProduct, text, sizeof text) > 0)
            d.product_name = reinterpret_cast<char *>(text);
        if (dd.iSerialNumber &&
            libusb_get_string_descriptor_ascii(handle_, dd.iSerialNumber, text, sizeof text) > 0)
            d.serial = reinterpret_cast<char *>(text);
        libusb_config_descriptor *cfg = nullptr;
        if (libusb_get_active_config_descriptor(dev, &cfg) != 0)
            return false;
        if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor &alt = cfg->interface[0].altsetting[0];
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor &ep = alt.endpoint[e];
                // The low two bits give the transfer type, and bit 7 of the address the direction:
                // 0x81 is endpoint 1 IN, 0x02 endpoint 2 OUT. The first bulk endpoint each way
                // wins, which needs in_ep and out_ep to be 0 on entry.
                if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                if ((ep.bEndpointAddress & 0x80) && !d.in_ep) {
                    d.in_ep = ep.bEndpointAddress;
                    d.in_size = ep.wMaxPacketSize;
                } else if (!(ep.bEndpointAddress & 0x80) && !d.out_ep) {
                    d.out_ep = ep.bEndpointAddress;
                    d.out_size = ep.wMaxPacketSize;
                }
            }
        }
        libusb_free_config_descriptor(cfg);
        in_ep_ = d.in_ep;
        out_ep_ = d.out_ep;
        return true;
    }
    int control(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                uint16_t length) override
    {
        if (!handle_)
            return -1;
        uint8_t type = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE |
                       (in ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT);
        int rc = libusb_control_transfer(handle_, type, request, value, index, data, length,
                                         CONTROL_TIMEOUT_MS);
        // Libusb's error codes all become -1; otherwise the result is the count of bytes moved,
        // which may be below length.
        return rc < 0 ? -1 : rc;
    }
    // A short write counts as a failure: true means that all n bytes went out.
    bool bulk_out(const uint8_t *data, size_t n) override
    {
        int done = 0;
        return handle_ &&
               libusb_bulk_transfer(handle_, out_ep_, const_cast<uint8_t *>(data),
                                    static_cast<int>(n), &done, 5000) == 0 &&
               size_t(done) == n;
    }
    int bulk_in(uint8_t *data, size_t n, unsigned timeout_ms) override
    {
        int done = 0;
        if (!handle_)
            return -1;
        // libusb takes a time-out of 0 as no limit, so 0 is raised to 1 ms.
        int rc = libusb_bulk_transfer(handle_, in_ep_, data, static_cast<int>(n), &done,
                                      std::max(1u, timeout_ms));
        // Bytes that came before the time-out are kept: the result is their count, perhaps 0, and
        // not an error.
        if (rc == LIBUSB_ERROR_TIMEOUT)
            return done;
        return rc == 0 ? done : -1;
    }

    int submit(bool in, uint8_t *data, size_t n) override
    {
        if (!handle_)
            return -1;
        libusb_transfer *t = libusb_alloc_transfer(0);
        if (!t)
            return -1;
        // The flag outlives this call: the callback sets it later, and release() deletes it
        // together with the transfer.
        auto *done = new int(0);
        // The last 0 sets no time limit, so the transfer ends by completing, failing or being
        // cancelled in abort().
        libusb_fill_bulk_transfer(t, handle_, in ? in_ep_ : out_ep_, data, static_cast<int>(n),
                                  &LibusbBackend::completed, done, 0);
        if (libusb_submit_transfer(t) != 0) {
            libusb_free_transfer(t);
            delete done;
            return -1;
        }
        int id = next_id_++;
        flying_[id] = t;
        return id;
    }
    // PENDING leaves the transfer in flying_, so the same id can be asked for again. A finished
    // one is freed, and its id answers -1 from then on. A short read is a success with its actual
    // length.
    int reap(int id, unsigned timeout_ms) override
    {
        auto it = flying_.find(id);
        if (it == flying_.end())
            return -1;
        libusb_transfer *t = it->second;
        if (!wait_for(t, timeout_ms))
            return PENDING;
        int r = t->status == LIBUSB_TRANSFER_COMPLETED ? t->actual_length : -1;
        release(t);
        flying_.erase(it);
        return r;
    }
    void abort() override
    {
        // Cancelling only asks: a transfer ends through its callback, which runs while wait_for()
        // serves events. All are cancelled first so that they wind down together.
        for (auto &f : flying_)
            libusb_cancel_transfer(f.second);
        for (auto &f : flying_) {
            // A transfer that is not called back is left to the library
            // rather than freed while it may still run.
            if (wait_for(f.second, CONTROL_TIMEOUT_MS))
                release(f.second);
        }
        flying_.clear();
    }

private:
    // Runs inside libusb's event handling and only raises the flag; reap() reads status and length
    // afterwards.
    static void LIBUSB_CALL completed(libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; }
    static void release(libusb_transfer *t)
    {
        delete static_cast<int *>(t->user_data);
        libusb_free_transfer(t);
    }
    // Serves the library's events until t is called back or timeout_ms pass.
    // The library waits with the stop signals blocked: it waits 50 ms at a
    // time, and a stop signal that came meanwhile ends the wait.
    bool wait_for(libusb_transfer *t, unsigned timeout_ms)
    {
        int *done = static_cast<int *>(t->user_data);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        const std::chrono::microseconds most(50000);
        // Events are served at least once, so a time-out of 0 polls.
        for (bool first = true; !*done; first = false) {
            if (!first && plat_stop_pending())
                return false;
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                if (!first)
                    return false;
                left = left.zero();
            }
            // A wait of 120 ms is served in slices of up to 50 ms, such as 50, 50 and 20, with the
            // stop check between them.
            left = std::min(left, most);
            timeval tv{static_cast<time_t>(left.count() / 1000000),
                       static_cast<suseconds_t>(left.count() % 1000000)};
            // The library watches the flag too and returns once it is set. An error counts only if
            // t has not been called back.
            if (libusb_handle_events_timeout_completed(ctx_, &tv, done) != 0 && !*done)
                return false;
            if (left.count() == 0)
                return *done != 0;
        }
        return true;
    }

    // Borrowed from LibusbBus, which exits it, so a backend must be gone before the bus is.
    libusb_context *ctx_;
    libusb_device_handle *handle_ = nullptr;
    uint8_t in_ep_ = 0, out_ep_ = 0;
    std::map<int, libusb_transfer *> flying_;
    int next_id_ = 1;
};

class LibusbBus : public UsbBus {
public:
    LibusbBus() { ok_ = libusb_init(&ctx_) == 0; }
    ~LibusbBus() override
    {
        if (ok_)
            libusb_exit(ctx_);
    }
    std::vector<UsbDeviceId> list(uint16_t vendor, const std::vector<uint16_t> &products) override
    {
        std::vector<UsbDeviceId> out;
        // A failed libusb_init() is not fatal here: the bus just lists no devices.
        if (!ok_)
            return out;
        libusb_device **devs = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &devs);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor dd;
            // A device whose descriptor cannot be read is skipped, and the others are still
            // listed.
            if (libusb_get_device_descriptor(devs[i], &dd) == 0 && dd.idVendor == vendor &&
                std::find(products.begin(), products.end(), dd.idProduct) != products.end())
                out.push_back({path_of(devs[i]), dd.idProduct});
        }
        if (n >= 0)
            libusb_free_device_list(devs, 1);
        return out;
    }
    std::unique_ptr<UsbBackend> backend() override { return std::make_unique<LibusbBackend>(ctx_); }

private:
    libusb_context *ctx_ = nullptr;
    bool ok_ = false;
};

} // namespace

UsbBus *usb_system_bus()
{
    // Built on the first call, so libusb starts only when USB is asked for. The object stays owned
    // here; callers must not delete it.
    static LibusbBus bus;
    return &bus;
}
#else
// Built without libusb there is no bus, so callers must be ready for null.
UsbBus *usb_system_bus()
{
    return nullptr;
}
#endif
