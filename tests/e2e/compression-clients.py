# Two Python WebSocket libraries, both offering permessage-deflate, play against the
# server on :8080: each prints one JSON line with the extension its handshake agreed, the
# first messages it received (already inflated by the library) and the answer to a join.
import asyncio
import json
import sys

URL = "ws://127.0.0.1:8080/ws"


async def with_websockets():
    import websockets

    async with websockets.connect(URL, compression="deflate") as ws:
        agreed = ws.response_headers.get("Sec-WebSocket-Extensions")
        first = [await ws.recv() for _ in range(2)]
        await ws.send('{"action":"join"}')
        later = [await asyncio.wait_for(ws.recv(), 5) for _ in range(2)]
        return {"agreed": agreed, "extensions": [e.name for e in ws.extensions], "first": first, "later": later}


async def with_autobahn():
    from autobahn.asyncio.websocket import WebSocketClientFactory, WebSocketClientProtocol
    from autobahn.websocket.compress import PerMessageDeflateOffer, PerMessageDeflateResponseAccept

    done = asyncio.get_running_loop().create_future()
    result = {"first": [], "later": []}

    class Player(WebSocketClientProtocol):
        def onConnect(self, response):
            result["agreed"] = response.headers.get("sec-websocket-extensions")
            result["extensions"] = [str(e.EXTENSION_NAME) for e in self.websocket_extensions_in_use]

        def onMessage(self, payload, isBinary):
            target = result["first"] if len(result["first"]) < 2 else result["later"]
            target.append(payload.decode())
            if len(result["first"]) == 2 and not result["later"] and target is result["first"]:
                self.sendMessage(b'{"action":"join"}')
            if len(result["later"]) == 2 and not done.done():
                done.set_result(None)
                self.sendClose(1000)

    factory = WebSocketClientFactory(URL)
    factory.protocol = Player
    factory.setProtocolOptions(
        perMessageCompressionOffers=[PerMessageDeflateOffer()],
        perMessageCompressionAccept=lambda response: PerMessageDeflateResponseAccept(response))
    loop = asyncio.get_running_loop()
    await loop.create_connection(factory, "127.0.0.1", 8080)
    await asyncio.wait_for(done, 10)
    return result


async def main(which):
    result = await (with_websockets() if which == "websockets" else with_autobahn())
    print(json.dumps(result))


asyncio.run(main(sys.argv[1]))
