#pragma once
// A request body held in a string that grows with the bytes received, so
// that it holds about what the client has really sent, as the body budget
// counts it. A body of declared length grows in doubling steps up to that
// length and never past it; a chunked body grows as strings do.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <algorithm>
#include <cstdint>
#include <string>

namespace velmio {

struct GrowingStringBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // The parser has already refused a declared length over its body limit.
    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      ec = {};
      if (length) declared_ = static_cast<std::size_t>(*length);
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      const std::size_t incoming = boost::asio::buffer_size(buffers);
      if (declared_ && body_.size() + incoming > body_.capacity())
        body_.reserve(std::min(declared_, std::max(body_.size() + incoming, 2 * body_.capacity())));
      std::size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::const_buffer b(*it);
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::size_t declared_ = 0;  // 0: not declared, or empty
  };
};

}  // namespace velmio
