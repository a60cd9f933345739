"""IFF and PNG pieces for the command's test scripts, written the way the files are laid out."""
import struct
import zlib


def chunk(kind, data):
    return kind + struct.pack('>I', len(data)) + data + (b'\0' if len(data) % 2 else b'')


def form(kind, chunks):
    body = kind + b''.join(chunks)
    return b'FORM' + struct.pack('>I', len(body)) + body


def bmhd(w, h, planes, masking=0, compression=0, aspect=(1, 1), page=None):
    """A BMHD chunk; the page size is the image's unless given."""
    page_w, page_h = page if page is not None else (w, h)
    return chunk(b'BMHD', struct.pack('>HHhhBBBBHBBhh', w, h, 0, 0, planes, masking, compression, 0, 0,
                                      aspect[0], aspect[1], page_w, page_h))


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
