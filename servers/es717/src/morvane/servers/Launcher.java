package morvane.servers;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collection;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

import org.elasticsearch.common.logging.LogConfigurator;
import org.elasticsearch.common.settings.Settings;
import org.elasticsearch.env.Environment;
import org.elasticsearch.node.InternalSettingsPreparer;
import org.elasticsearch.node.Node;
import org.elasticsearch.plugins.Plugin;
import org.elasticsearch.transport.Netty4Plugin;

/**
 * Starts one Elasticsearch 7.17 node from the jars on the class path, for the
 * local test servers (scripts/servers).
 *
 * Usage: Launcher -basePath HOME -confPath CONFIG
 *
 * The distribution's own start-up (Bootstrap) needs a full install: modules
 * folder, security policy, native checks. None of that is wanted here, so the
 * node is built directly; the only plugin is the netty4 transport, without
 * which the node has no HTTP layer. Settings come from CONFIG/elasticsearch.yml
 * and logging from CONFIG/log4j2.properties. The node runs until the JVM is
 * told to stop (SIGTERM), then closes cleanly so its data stays usable.
 */
public final class Launcher {

    /** Node's constructor that accepts class path plugins is protected. */
    private static final class ClasspathNode extends Node {
        ClasspathNode(Environment environment, Collection<Class<? extends Plugin>> plugins) {
            super(environment, plugins, true);
        }
    }

    private Launcher() {}

    public static void main(String[] args) throws Exception {
        Path home = null;
        Path conf = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "-basePath": home = Paths.get(args[i + 1]); break;
                case "-confPath": conf = Paths.get(args[i + 1]); break;
                default: usage("unknown option " + args[i]);
            }
        }
        if (home == null || conf == null || args.length % 2 != 0) {
            usage("both -basePath and -confPath are needed");
        }

        // before anything logs, so log4j's own errors are reported, not lost
        LogConfigurator.registerErrorListener();
        Settings input = Settings.builder().put("path.home", home.toString()).build();
        Environment environment = InternalSettingsPreparer.prepareEnvironment(
                input, Collections.emptyMap(), conf, () -> "node-1");
        LogConfigurator.setNodeName(Node.NODE_NAME_SETTING.get(environment.settings()));
        LogConfigurator.configure(environment);

        Node node = new ClasspathNode(environment, List.of(Netty4Plugin.class));
        CountDownLatch closed = new CountDownLatch(1);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                node.close();
                node.awaitClose(30, TimeUnit.SECONDS);
            } catch (Exception e) {
                e.printStackTrace();
            } finally {
                closed.countDown();
            }
        }, "node-shutdown"));
        node.start();
        // the node's own threads are daemons: without this wait the JVM would exit
        closed.await();
    }

    private static void usage(String problem) {
        System.err.println("Launcher: " + problem);
        System.err.println("usage: Launcher -basePath HOME -confPath CONFIG");
        System.exit(2);
    }
}
