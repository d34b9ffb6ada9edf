#pragma once
// Reads from a TCP socket that remember when the socket has been drained.
//
// Asio 1.74 starts every read with a non-blocking recv, even right after a
// read that returned less than it asked for. On a keep-alive connection that
// means one recv per request that can only fail with EAGAIN: the client has
// not even seen our reply yet. A stream read that does not fill its buffer
// has emptied the socket's receive queue, so here such a read reports the
// socket "exhausted" to the reactor; the next read then waits for the
// reactor's readiness event instead of trying first. Readiness that arrives
// meanwhile is not lost: the reactor re-arms speculative reads on every event
// it sees for the socket, whether or not a read is waiting at that moment.
//
// Include this header (it specialises an Asio implementation class for our
// own buffer type) before any code that reads through DrainAwareSocket.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmio {

// One receive buffer; a buffer sequence of its own type, so that reads
// through it use the recv operation below.
struct DrainingBuffer {
  boost::asio::mutable_buffer buffer;
  const boost::asio::mutable_buffer* begin() const { return &buffer; }
  const boost::asio::mutable_buffer* end() const { return &buffer + 1; }
};

// An AsyncReadStream over a socket it does not own.
class DrainAwareSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;

  explicit DrainAwareSocket(socket_type& socket) : socket_(socket) {}

  executor_type get_executor() { return socket_.get_executor(); }

  // Reads into the first buffer of the sequence (a read may always return
  // fewer bytes than offered; the HTTP parser's buffer is one piece anyway).
  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    auto first = boost::asio::buffer_sequence_begin(buffers);
    DrainingBuffer into{first == boost::asio::buffer_sequence_end(buffers)
                            ? boost::asio::mutable_buffer()
                            : boost::asio::mutable_buffer(*first)};
    return socket_.async_receive(into, 0, std::forward<Token>(token));
  }

 private:
  socket_type& socket_;
};

}  // namespace velmio

namespace boost::asio::detail {

// The reactor's recv operation for DrainingBuffer: the same recv as Asio's
// own, and "done_and_exhausted" whenever the bytes read do not fill the buffer.
template <>
class reactive_socket_recv_op_base<velmio::DrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const velmio::DrainingBuffer& buffers,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffers.buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(), o->flags_,
                                        stream, o->ec_, o->bytes_transferred_))
      return not_done;
    if (stream && (o->ec_ || o->bytes_transferred_ < o->buffer_.size())) return done_and_exhausted;
    return done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  boost::asio::mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
